/*
 * Reads a group or a shift from the database into a struct, renders it as the JSON document of a
 * revision, and reads such documents back member by member. The database readers are templates
 * behind a pool overload and a transaction overload, so both run the same SQL. The member readers
 * share one look-up and then check the JSON type, so a caller gets a value of the expected type or
 * none. policy_from_document builds on them by laying a document over a fallback policy.
 */
#include "ta_punches/rules_publish/rule_snapshots.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

namespace tessaro::ta {

namespace {

constexpr std::string_view kSelectGroup = R"sql(
SELECT id, name, default_shift_id, workdays, skip_holidays, require_signback, signback_mode, absent_review_mode,
       user_ids, department_ids
FROM attendance_native.attendance_groups
WHERE id = $1::int8 AND org_num = $2::int4
)sql";

constexpr std::string_view kSelectShift = R"sql(
SELECT id, name, absent_after_minutes, grace_late_minutes, grace_early_minutes
FROM attendance_native.shifts
WHERE id = $1::int8 AND org_num = $2::int4
)sql";

using Ints = std::vector<std::int32_t>;

// Run through a transaction, the read also sees that transaction's own uncommitted changes, which
// a read on the pool would not.
template <class Db>
Result<std::optional<BundleGroup>> read_group_on(Db& db, std::int64_t id, std::int32_t org_num) {
    TRY(auto row, (db.template query_opt<std::int64_t, std::string, std::optional<std::int64_t>, Ints, bool, bool,
                                         std::string, std::string, Ints, Ints>(kSelectGroup, id, org_num)));
    // An unknown id and a group of another organisation look the same here: success without a
    // value, as opposed to a database failure, which is returned as an error.
    if (!row) return std::optional<BundleGroup>();
    // The struct is filled by position, so a member added to or moved in BundleGroup needs the
    // same change in this list, in the query's types and in kSelectGroup.
    auto& [gid, name, shift, workdays, skip, require, mode, review, users, departments] = *row;
    return std::optional<BundleGroup>(BundleGroup{gid, std::move(name), shift, std::move(workdays), skip, require,
                                                  std::move(mode), std::move(review), std::move(users),
                                                  std::move(departments)});
}

template <class Db>
Result<std::optional<BundleShift>> read_shift_on(Db& db, std::int64_t id, std::int32_t org_num) {
    TRY(auto row, (db.template query_opt<std::int64_t, std::string, std::int32_t, std::int32_t, std::int32_t>(
                      kSelectShift, id, org_num)));
    if (!row) return std::optional<BundleShift>();
    auto& [sid, name, absent, late, early] = *row;
    // The three minute values share one type, so a different order in the select, here or in
    // BundleShift would still compile and mix them up.
    return std::optional<BundleShift>(BundleShift{sid, std::move(name), absent, late, early});
}

// The pointer leads into doc and holds only while doc lives unchanged. A document that is not an
// object has no members. A member that is null is found here and turned away later by the caller's
// type check.
const Json* member(const Json& doc, const char* key) {
    if (!doc.is_object()) return nullptr;
    auto it = doc.find(key);
    return it == doc.end() ? nullptr : &*it;
}

// Unsigned values are tested first because is_number_integer holds for them too:
// 9223372036854775808 gives none here, where the second branch would turn it negative. A number
// written as 5.0 is a float and gives none as well.
std::optional<std::int64_t> integer_of(const Json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

// Clamps before the cast, which alone would wrap: 2147483648 becomes 2147483647 and not
// -2147483648.
std::int32_t narrow(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// A group without a default shift gets an explicit null, which member_integer reads back as
// absent, just like a missing key.
Json bundle_group_json(const BundleGroup& g) {
    return Json{{"id", g.id},
                {"name", g.name},
                {"default_shift_id", g.default_shift_id ? Json(*g.default_shift_id) : Json(nullptr)},
                {"workdays", g.workdays},
                {"skip_holidays", g.skip_holidays},
                {"require_signback", g.require_signback},
                {"signback_mode", g.signback_mode},
                {"absent_review_mode", g.absent_review_mode}};
}

Json bundle_shift_json(const BundleShift& s) {
    return Json{{"id", s.id},
                {"name", s.name},
                {"absent_after_minutes", s.absent_after_minutes},
                {"grace_late_minutes", s.grace_late_minutes},
                {"grace_early_minutes", s.grace_early_minutes}};
}

Result<std::optional<BundleGroup>> read_bundle_group(const db::DbPool& pool, std::int64_t id, std::int32_t org_num) {
    return read_group_on(pool, id, org_num);
}
Result<std::optional<BundleGroup>> read_bundle_group(db::Executor& tx, std::int64_t id, std::int32_t org_num) {
    return read_group_on(tx, id, org_num);
}
Result<std::optional<BundleShift>> read_bundle_shift(const db::DbPool& pool, std::int64_t id, std::int32_t org_num) {
    return read_shift_on(pool, id, org_num);
}
Result<std::optional<BundleShift>> read_bundle_shift(db::Executor& tx, std::int64_t id, std::int32_t org_num) {
    return read_shift_on(tx, id, org_num);
}

std::optional<std::int64_t> member_integer(const Json& doc, const char* key) {
    const Json* v = member(doc, key);
    return v ? integer_of(*v) : std::nullopt;
}

// A number beyond 32 bits still counts as present, so in policy_from_document the clamped value is
// taken and not the fallback's.
std::optional<std::int32_t> member_int32(const Json& doc, const char* key) {
    auto v = member_integer(doc, key);
    if (!v) return std::nullopt;
    return narrow(*v);
}

// An array without integers gives an empty list, which is not the same as none: none means a
// missing member or one that is not an array. [1, "2", 3.5, 4] becomes [1, 4].
std::optional<std::vector<std::int32_t>> member_int_list(const Json& doc, const char* key) {
    const Json* v = member(doc, key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::int32_t> out;
    for (const Json& item : *v)
        if (auto i = integer_of(item)) out.push_back(narrow(*i));
    return out;
}

std::optional<bool> member_bool(const Json& doc, const char* key) {
    const Json* v = member(doc, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<std::string> member_text(const Json& doc, const char* key) {
    const Json* v = member(doc, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> member_signback_flag(const Json& doc) {
    // The condition tests whether the flag is present, not its value, so a stored false is
    // returned at once and does not fall through to the mode.
    if (auto flag = member_bool(doc, "require_signback")) return flag;
    if (auto mode = member_text(doc, "signback_mode")) return *mode != "off";
    return std::nullopt;
}

// Each member is laid over the copy on its own, so one unusable value does not discard the rest:
// {"enabled": false, "threshold_minutes": "30"} switches the policy off and keeps the fallback's
// threshold. A rule field without a line here would keep the fallback's value whatever the
// document says.
AwayPolicy policy_from_document(const Json& doc, const AwayPolicy& fallback) {
    AwayPolicy p = fallback;
    p.enabled = member_bool(doc, "enabled").value_or(p.enabled);
    p.threshold_minutes = member_int32(doc, "threshold_minutes").value_or(p.threshold_minutes);
    p.min_record_minutes = member_int32(doc, "min_record_minutes").value_or(p.min_record_minutes);
    p.bounce_ignore_seconds = member_int32(doc, "bounce_ignore_seconds").value_or(p.bounce_ignore_seconds);
    p.daily_threshold_minutes = member_int32(doc, "daily_threshold_minutes").value_or(p.daily_threshold_minutes);
    p.exclude_lunch_break = member_bool(doc, "exclude_lunch_break").value_or(p.exclude_lunch_break);
    p.lunch_start_minute = member_int32(doc, "lunch_start_minute").value_or(p.lunch_start_minute);
    p.lunch_end_minute = member_int32(doc, "lunch_end_minute").value_or(p.lunch_end_minute);
    p.only_during_shift = member_bool(doc, "only_during_shift").value_or(p.only_during_shift);
    p.exempt_approved_field = member_bool(doc, "exempt_approved_field").value_or(p.exempt_approved_field);
    p.deduct_from_work_minutes = member_bool(doc, "deduct_from_work_minutes").value_or(p.deduct_from_work_minutes);
    p.work_hours_mode = member_text(doc, "work_hours_mode").value_or(p.work_hours_mode);
    return p;
}

}  // namespace tessaro::ta
