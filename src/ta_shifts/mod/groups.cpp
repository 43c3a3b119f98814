/*
 * Lists, creates, updates and deletes the attendance groups of the signed-in user's organisation.
 * Each handler resolves the user first and binds that organisation number in its statements, so a
 * group id of another organisation matches no row. Create and update send the body through
 * normalize_group_input, then check the name and the default shift before writing. Update also
 * reads the rule values before its write, because a revision is recorded only when they differ
 * afterwards. The three changing handlers write an audit entry once their statement has succeeded.
 */
#include "ta_shifts/mod/groups.hpp"

#include <tuple>

#include "core/auth/identity.hpp"
#include "core/db/column_groups.hpp"
#include "core/http/readers.hpp"
#include "records/audit_writer.hpp"
#include "ta_punches/rules_publish/rule_revisions.hpp"
#include "ta_shifts/mod/group_input.hpp"
#include "ta_shifts/mod/group_listing.hpp"
#include "ta_shifts/mod/settings_access.hpp"

namespace tessaro::ta {

namespace {

// The listing columns must come first and the seven own columns after them in the order of
// GroupOwnColumns, since the row is split by position. The places are cast to text because they
// are read as a string and parsed later.
constexpr std::string_view kSelectGroups = "SELECT " TESSARO_GROUP_LISTING_COLUMNS R"sql(,
       g.require_signback, g.signback_mode, g.absent_review_mode, g.skip_holidays, g.timezone,
       g.geo_locations::text, g.enabled)sql" TESSARO_GROUP_LISTING_FROM R"sql(
WHERE g.org_num = $1::int4
ORDER BY g.id
)sql";

// EXISTS returns one row whether or not the shift is there, which is what lets check_default_shift
// use query_one.
constexpr std::string_view kShiftOfOrg =
    "SELECT EXISTS (SELECT 1 FROM attendance_native.shifts WHERE id = $1::int8 AND org_num = $2::int4)";

// Parameters are bound by position: the organisation is $1, so the name starts at $2. The places
// arrive as JSON text and are cast to jsonb.
constexpr std::string_view kInsertGroup = R"sql(
INSERT INTO attendance_native.attendance_groups
    (org_num, name, group_type, default_shift_id, workdays, department_ids, user_ids, device_ids, allow_web_punch,
     allow_mobile_punch, allow_field_punch, require_signback, signback_mode, absent_review_mode, skip_holidays,
     timezone, geo_locations, enabled)
VALUES ($1::int4, $2, $3, $4::int8, $5::int4[], $6::int4[], $7::int4[], $8::int8[], $9::bool, $10::bool, $11::bool,
        $12::bool, $13, $14, $15::bool, $16, $17::jsonb, $18::bool)
RETURNING id
)sql";

// Numbering differs from the insert: the name is $1 here, and the id and organisation come last as
// $18 and $19. A new column has to shift both of them and the argument list in
// update_attendance_group.
constexpr std::string_view kUpdateGroup = R"sql(
UPDATE attendance_native.attendance_groups
SET name = $1, group_type = $2, default_shift_id = $3::int8, workdays = $4::int4[], department_ids = $5::int4[],
    user_ids = $6::int4[], device_ids = $7::int8[], allow_web_punch = $8::bool, allow_mobile_punch = $9::bool,
    allow_field_punch = $10::bool, require_signback = $11::bool, signback_mode = $12, absent_review_mode = $13,
    skip_holidays = $14::bool, timezone = $15, geo_locations = $16::jsonb, enabled = $17::bool, updated_at = now()
WHERE id = $18::int8 AND org_num = $19::int4
)sql";

constexpr std::string_view kDeleteGroup =
    "DELETE FROM attendance_native.attendance_groups WHERE id = $1::int8 AND org_num = $2::int4";

constexpr ApiError kNameInvalid{400, "考勤组名称不能为空"};
constexpr ApiError kForeignShift{400, "指定班次不属于当前组织"};
constexpr ApiError kGroupMissing{404, "考勤组不存在"};

// 80 bytes of UTF-8 hold 26 Chinese characters.
constexpr std::size_t kMaxNameBytes = 80;

// The listing, then the group's sign-back, absence review, holidays, time zone, places and switch.
using GroupOwnColumns = std::tuple<bool, std::string, std::string, bool, std::string, std::string, bool>;
using GroupRow = db::JoinedColumns<GroupListingColumns, GroupOwnColumns>;

// The row is split by two calls over separate ranges: the own columns start after the 12 listing
// columns, and the listing starts at 0.
Json group_row_json(GroupRow&& row) {
    auto [require_signback, mode, review, skip_holidays, timezone, geo_text, enabled] =
        db::column_group<GroupOwnColumns, std::tuple_size_v<GroupListingColumns>>(std::move(row));
    // The mode shown is the stored one only while sign-back is required; the flag follows the mode shown.
    std::string shown_mode = require_signback ? mode : std::string("off");
    // With exceptions turned off, text that does not parse gives a discarded value instead of
    // throwing, and the group is shown with an empty list of places.
    Json geo = Json::parse(geo_text, nullptr, false);
    if (geo.is_discarded()) geo = Json::array();
    Json out = group_listing_json(db::column_group<GroupListingColumns, 0>(std::move(row)));
    // A row stored as (false, "monthly") is shown as false with "off", and one stored as (true,
    // "off") as false with "off", so the two keys agree in the answer.
    out.update(Json{{"require_signback", shown_mode != "off"},
                    {"signback_mode", shown_mode},
                    {"absent_review_mode", review},
                    {"skip_holidays", skip_holidays},
                    {"timezone", timezone},
                    {"geo_locations", std::move(geo)},
                    {"enabled", enabled}});
    return out;
}

// A default shift must be one of the organisation's own (enabled or not).
Result<void> check_default_shift(const db::DbPool& pool, const std::optional<std::int64_t>& shift_id,
                                 std::int32_t org_num) {
    // A group may have no default shift; that passes without a query.
    if (!shift_id) return {};
    TRY(bool found, pool.query_one<bool>(kShiftOfOrg, *shift_id, org_num));
    if (!found) return std::unexpected(kForeignShift);
    return {};
}

// A group named A with daily sign-back gives "考勤组「A」回签=daily · 旷工模式=auto". Only these two settings
// are named, even when the change was in the workdays or the shift; the before and after JSON
// carry all six.
std::string revision_summary(const GroupValues& g) {
    return "考勤组「" + g.name + "」回签=" + g.signback.signback_mode + " · 旷工模式=" + g.absent_review_mode;
}

}  // namespace

// Being signed in is enough to read the list; the settings-writer check applies to the changing
// handlers only.
Result<http::Response> list_attendance_groups(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(std::vector<GroupRow> rows, db::RowQuery<GroupRow>::all(pool, kSelectGroups, who.org_num));
    Json items = Json::array();
    for (GroupRow& row : rows) items.push_back(group_row_json(std::move(row)));
    return json_response(Json{{"items", std::move(items)}});
}

Result<http::Response> create_attendance_group(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(GroupInput input, http::read_json<GroupInput>(req));
    // Runs after the body is read, so a malformed body gets the reader's error before the caller's
    // rights are looked at, but ahead of every query on groups and shifts.
    TRY_DO(require_attendance_settings_writer(who));

    GroupValues g = normalize_group_input(input);
    // The length is counted in bytes after trimming: 26 Chinese characters take 78 bytes and pass,
    // 27 take 81 and are refused with the same message as an empty name.
    if (g.name.empty() || g.name.size() > kMaxNameBytes) return std::unexpected(kNameInvalid);
    TRY_DO(check_default_shift(pool, g.default_shift_id, who.org_num));

    // The arguments follow the column list of kInsertGroup one for one; the returned id goes into
    // both the audit entry and the answer.
    TRY(std::int64_t id, pool.query_one<std::int64_t>(
                             kInsertGroup, who.org_num, g.name, g.group_type, g.default_shift_id, g.workdays,
                             g.department_ids, g.user_ids, g.device_ids, g.allow_web_punch, g.allow_mobile_punch,
                             g.allow_field_punch, g.signback.require_signback, g.signback.signback_mode,
                             g.absent_review_mode, g.skip_holidays, g.timezone, g.geo_locations_json, g.enabled));
    records::write_audit(pool, who.org_num, who.user_id, "ta.group.create", id);
    return json_response(Json{{"id", id}, {"ok", true}});
}

Result<http::Response> update_attendance_group(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(std::int64_t id, http::path_param<std::int64_t>(req, "id"));
    TRY(GroupInput input, http::read_json<GroupInput>(req));
    TRY_DO(require_attendance_settings_writer(who));

    GroupValues g = normalize_group_input(input);
    if (g.name.empty()) return std::unexpected(kNameInvalid);
    TRY_DO(check_default_shift(pool, g.default_shift_id, who.org_num));
    // Has to come before the update, or both sides of the later comparison would hold the new
    // values. An unknown group gives none here, and the 404 is left to the row count below.
    TRY(std::optional<GroupRuleValues> before, read_group_rule_values(pool, id, who.org_num));

    TRY(std::uint64_t updated,
        pool.exec(kUpdateGroup, g.name, g.group_type, g.default_shift_id, g.workdays, g.department_ids, g.user_ids,
                  g.device_ids, g.allow_web_punch, g.allow_mobile_punch, g.allow_field_punch,
                  g.signback.require_signback, g.signback.signback_mode, g.absent_review_mode, g.skip_holidays,
                  g.timezone, g.geo_locations_json, g.enabled, id, who.org_num));
    // No row changed means the id is unknown or belongs to another organisation. Returning here
    // keeps a revision and an audit entry from being written for it.
    if (updated == 0) return std::unexpected(kGroupMissing);

    GroupRuleValues after = g.rule_values();
    // Renaming a group or changing its devices adds no revision, as neither is among the six
    // values. Workdays are compared in order, so {1, 2} against {2, 1} counts as a change. The
    // insert's result is dropped, so it does not affect the answer to an update that is already
    // stored.
    if (before && *before != after)
        (void)insert_rule_revision(pool, who.org_num, "group", id, revision_summary(g), group_rule_json(*before),
                                   group_rule_json(after), who);
    records::write_audit(pool, who.org_num, who.user_id, "ta.group.update", id);
    return json_response(Json{{"ok", true}});
}

Result<http::Response> delete_attendance_group(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(std::int64_t id, http::path_param<std::int64_t>(req, "id"));
    TRY_DO(require_attendance_settings_writer(who));

    // The row count is not consulted, so repeating a delete gives the same answer as the first
    // one; only a failed statement stops the handler before the audit entry.
    TRY_DO(pool.exec(kDeleteGroup, id, who.org_num));
    records::write_audit(pool, who.org_num, who.user_id, "ta.group.delete", id);
    return json_response(Json{{"ok", true}});
}

}  // namespace tessaro::ta
