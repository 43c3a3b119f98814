#pragma once
// Which account a face photo's file name designates. The index is built once per import from the
// organisation's accounts: their login names, employee numbers, card numbers and platform ids (one
// account per key), and their real names (every account of a name, so that a shared name is seen).
// Keys are trimmed and lower-cased. A file name is tried whole, then by its parts around "_", "-"
// and " "; a real name counts only for the whole name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tessaro::lcd_face {

struct FaceAccount {
    std::int32_t id = 0;
    std::string username, real_name, user_num, card, oid;
};

class FaceMatchIndex {
public:
    explicit FaceMatchIndex(const std::vector<FaceAccount>& accounts);

    // The account of the first table (login name, employee number, card, platform id) holding the
    // lower-cased key.
    std::optional<std::int32_t> find_user_by_key(const std::string& key) const;
    const std::vector<std::int32_t>* accounts_named(const std::string& key) const;
    // The real name when it is not blank, else the login name.
    const std::string& display_name(std::int32_t id) const;

private:
    std::unordered_map<std::string, std::int32_t> username_, user_num_, card_, oid_;
    std::unordered_map<std::string, std::vector<std::int32_t>> real_names_;
    std::unordered_map<std::int32_t, std::string> display_;
};

enum class MatchFailure { Unmatched, AmbiguousName };

std::variant<std::int32_t, MatchFailure> match_face_file_name(std::string_view stem, const FaceMatchIndex& index);

// The key form of a name: trimmed of white space and lower-cased.
std::string face_match_key(std::string_view text);

}  // namespace tessaro::lcd_face
