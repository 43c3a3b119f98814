/*
 * Turns an account list into key tables and resolves a photo's file stem to one account id or a
 * reason for failing. Keys are stored in the form face_match_key gives, and find_user_by_key
 * expects its caller to pass them in that form. The identifier tables are tried on the whole stem
 * and then on its parts before real names are considered.
 */
#include "lcd_face/face_match.hpp"

#include "core/text.hpp"

namespace tessaro::lcd_face {

namespace {

// Handed out by reference for an unknown id, so it has to outlive the call.
const std::string kEmpty;

void enter(std::unordered_map<std::string, std::int32_t>& table, const std::string& value, std::int32_t id) {
    std::string key = face_match_key(value);
    // emplace leaves a present entry alone, so the earlier account in the list wins. Blank values
    // stay out, so the empty part before the separator of "_ann" matches nothing.
    if (!key.empty()) table.emplace(std::move(key), id);  // a shared key keeps one of its accounts
}

std::optional<std::int32_t> lookup(const std::unordered_map<std::string, std::int32_t>& table, const std::string& key) {
    auto it = table.find(key);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

}  // namespace

std::string face_match_key(std::string_view text) { return text::to_lower_unicode(text::trim(text)); }

FaceMatchIndex::FaceMatchIndex(const std::vector<FaceAccount>& accounts) {
    for (const auto& a : accounts) {
        enter(username_, a.username, a.id);
        enter(user_num_, a.user_num, a.id);
        enter(card_, a.card, a.id);
        enter(oid_, a.oid, a.id);
        if (std::string name = face_match_key(a.real_name); !name.empty()) real_names_[name].push_back(a.id);
        display_[a.id] = text::trim(a.real_name).empty() ? a.username : a.real_name;
    }
}

std::optional<std::int32_t> FaceMatchIndex::find_user_by_key(const std::string& key) const {
    for (const auto* table : {&username_, &user_num_, &card_, &oid_})
        if (auto id = lookup(*table, key)) return id;
    return std::nullopt;
}

const std::vector<std::int32_t>* FaceMatchIndex::accounts_named(const std::string& key) const {
    auto it = real_names_.find(key);
    return it == real_names_.end() ? nullptr : &it->second;
}

const std::string& FaceMatchIndex::display_name(std::int32_t id) const {
    auto it = display_.find(id);
    return it == display_.end() ? kEmpty : it->second;
}

std::variant<std::int32_t, MatchFailure> match_face_file_name(std::string_view stem, const FaceMatchIndex& index) {
    std::string_view trimmed = text::trim(stem);
    if (trimmed.empty()) return MatchFailure::Unmatched;
    std::string key = face_match_key(trimmed);
    if (auto id = index.find_user_by_key(key)) return *id;

    auto part = [&](std::string_view p) { return index.find_user_by_key(face_match_key(p)); };
    for (char sep : {'_', '-', ' '}) {
        std::size_t last = trimmed.rfind(sep);
        if (last == std::string_view::npos) continue;
        std::size_t first = trimmed.find(sep);
        // For "a_b_c" the last "_" gives "a_b" then "c", and the first gives "a" then "b_c"; the
        // middle "b" is never tried alone.
        for (std::size_t at : {last, first}) {
            if (auto id = part(trimmed.substr(0, at))) return *id;
            if (auto id = part(trimmed.substr(at + 1))) return *id;
        }
    }

    const auto* named = index.accounts_named(key);
    if (!named) return MatchFailure::Unmatched;
    // Two accounts with one real name give AmbiguousName instead of a guess. A list found here
    // holds at least one id, so front() is valid.
    if (named->size() > 1) return MatchFailure::AmbiguousName;
    return named->front();
}

}  // namespace tessaro::lcd_face
