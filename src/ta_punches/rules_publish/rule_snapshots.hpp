#pragma once
// The rule bundle's documents as draft publishing records them and rollback restores them: the target
// group's sign-back settings, the grace and absence minutes of one shift, and the away policy's twelve
// rule fields ({"away_policy", "group", "shift"}); and the reading of a stored document's members,
// where a member counts only with the expected JSON type.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "ta_punches/engine/away_policy.hpp"

namespace tessaro::ta {

struct BundleGroup {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::int64_t> default_shift_id;
    std::vector<std::int32_t> workdays;
    bool skip_holidays = true;
    bool require_signback = false;
    std::string signback_mode;
    std::string absent_review_mode;
    std::vector<std::int32_t> user_ids;        // read for publishing's affected users; not in the document
    std::vector<std::int32_t> department_ids;  // likewise
};

struct BundleShift {
    std::int64_t id = 0;
    std::string name;
    std::int32_t absent_after_minutes = 0;
    std::int32_t grace_late_minutes = 0;
    std::int32_t grace_early_minutes = 0;
};

// {"absent_review_mode", "default_shift_id", "id", "name", "require_signback", "signback_mode",
//  "skip_holidays", "workdays"} and {"absent_after_minutes", "grace_early_minutes", "grace_late_minutes",
//  "id", "name"}.
Json bundle_group_json(const BundleGroup& g);
Json bundle_shift_json(const BundleShift& s);

// The organisation's group or shift with that id, if it has one; on the pool or in a transaction.
Result<std::optional<BundleGroup>> read_bundle_group(const db::DbPool& pool, std::int64_t id, std::int32_t org_num);
Result<std::optional<BundleGroup>> read_bundle_group(db::Executor& tx, std::int64_t id, std::int32_t org_num);
Result<std::optional<BundleShift>> read_bundle_shift(const db::DbPool& pool, std::int64_t id, std::int32_t org_num);
Result<std::optional<BundleShift>> read_bundle_shift(db::Executor& tx, std::int64_t id, std::int32_t org_num);

// Members of a stored document. An integer is a JSON integer within the signed 64-bit range; an
// integer list the integers of an array (other elements skipped, each as 32 bits); a missing member,
// a null and a value of another type count as absent.
std::optional<std::int64_t> member_integer(const Json& doc, const char* key);
std::optional<std::int32_t> member_int32(const Json& doc, const char* key);  // clamped to 32 bits
std::optional<std::vector<std::int32_t>> member_int_list(const Json& doc, const char* key);
std::optional<bool> member_bool(const Json& doc, const char* key);
std::optional<std::string> member_text(const Json& doc, const char* key);
// `require_signback`, or, without it, whether a given `signback_mode` is other than "off".
std::optional<bool> member_signback_flag(const Json& doc);

// The twelve rule fields of the document where they count, the fallback's elsewhere (and its notify
// settings).
AwayPolicy policy_from_document(const Json& doc, const AwayPolicy& fallback);

}  // namespace tessaro::ta
