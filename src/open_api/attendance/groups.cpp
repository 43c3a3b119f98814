/*
 * Lists, creates and fully replaces an organisation's attendance groups. Both writers send their
 * input through settle_group, which checks the name and extra fields, resolves the default shift
 * and normalises group type and workdays; the result is then bound to one INSERT or UPDATE. The
 * update also reads the group's rule values before and after its statement, and records a revision
 * when they differ. The list decodes each joined row in two parts, the shared listing columns and
 * the columns added here, and merges them into one JSON object.
 */
#include "open_api/attendance/groups.hpp"

#include <tuple>
#include <vector>

#include "core/db/column_groups.hpp"
#include "core/text.hpp"
#include "open_api/attendance/open_values.hpp"
#include "open_api/value_helpers.hpp"
#include "records/audit_writer.hpp"
#include "ta_punches/rules_publish/rule_revisions.hpp"
#include "ta_shifts/mod/group_listing.hpp"
#include "ta_shifts/mod/group_settings.hpp"

namespace tessaro::open_api::attendance {

namespace {

// Columns are decoded by position: those added after the listing's must keep the order and types
// of GroupOwnColumns, so a new column has to be added in both places. A NULL shift code reads as
// ''.
constexpr std::string_view kSelectGroups = "SELECT " TESSARO_GROUP_LISTING_COLUMNS R"sql(,
       coalesce(s.code, ''), g.require_signback, g.timezone, g.enabled, coalesce(g.extra_json::text, '{}')
)sql" TESSARO_GROUP_LISTING_FROM R"sql(
 WHERE g.org_num = $1::int4
 ORDER BY g.id)sql";
// The listing, then the default shift's code and the group's sign-back flag, time zone, switch and
// extra fields.
using GroupOwnColumns = std::tuple<std::string, bool, std::string, bool, std::string>;
using GroupRow = db::JoinedColumns<ta::GroupListingColumns, GroupOwnColumns>;

// The organisation condition makes another organisation's shift id look like an unknown one, so it
// is never linked.
constexpr std::string_view kShiftById =
    "SELECT id FROM attendance_native.shifts WHERE id = $1::int8 AND org_num = $2::int4";
// Both sides are upper-cased, so "day1" finds "DAY1"; LIMIT 1 keeps the result to one id even if
// several codes differ only in case.
constexpr std::string_view kShiftByCode =
    "SELECT id FROM attendance_native.shifts WHERE org_num = $1::int4 AND upper(code) = upper($2) LIMIT 1";

// The organisation is $1 here, but the update puts the id and organisation last ($15, $16). The
// argument lists of the two writers therefore differ in order and cannot be swapped.
constexpr std::string_view kInsertGroup = R"sql(
INSERT INTO attendance_native.attendance_groups
    (org_num, name, group_type, default_shift_id, workdays, department_ids, user_ids, device_ids, allow_web_punch,
     allow_mobile_punch, allow_field_punch, require_signback, timezone, enabled, extra_json)
VALUES ($1::int4, $2, $3, $4::int8, $5::int4[], $6::int4[], $7::int4[], $8::int8[], $9::bool, $10::bool, $11::bool,
        $12::bool, $13, $14::bool, $15::jsonb)
RETURNING id)sql";

// A full replacement: each setting is written from the input with no coalesce to the stored value,
// so an unset default shift clears the stored one.
constexpr std::string_view kUpdateGroup = R"sql(
UPDATE attendance_native.attendance_groups
   SET name = $1, group_type = $2, default_shift_id = $3::int8, workdays = $4::int4[], department_ids = $5::int4[],
       user_ids = $6::int4[], device_ids = $7::int8[], allow_web_punch = $8::bool, allow_mobile_punch = $9::bool,
       allow_field_punch = $10::bool, require_signback = $11::bool, timezone = $12, enabled = $13::bool,
       extra_json = $14::jsonb, updated_at = now()
 WHERE id = $15::int8 AND org_num = $16::int4)sql";

// 80 bytes of UTF-8: 26 Chinese characters.
constexpr std::size_t kMaxNameBytes = 80;

using Ints = std::vector<std::int32_t>;

// A group as the open writers store it.
struct OpenGroupValues {
    std::string name;
    std::string group_type;
    // Empty is stored as NULL, meaning no default shift.
    std::optional<std::int64_t> default_shift_id;
    // Holds only 1 to 7, in the order sent.
    Ints workdays;
    // JSON as text; the statements cast it to jsonb.
    std::string extra_json;
};

// An id takes precedence and ends the search: if it is not found, the code is not tried. A blank
// code counts as none. An empty optional is a success meaning "no shift"; only a database failure
// comes back as an error.
OpenResult<std::optional<std::int64_t>> settle_default_shift(const db::DbPool& pool, std::int32_t org_num,
                                                             const OpenGroupInput& in) {
    if (in.default_shift_id)
        return open_db(pool.query_opt<std::int64_t>(kShiftById, *in.default_shift_id, org_num));
    if (in.default_shift_code) {
        std::string code = text::trimmed(*in.default_shift_code);
        if (!code.empty()) return open_db(pool.query_opt<std::int64_t>(kShiftByCode, org_num, code));
    }
    return std::optional<std::int64_t>{};
}

// The checks and the normalisation both writers share, in their order.
OpenResult<OpenGroupValues> settle_group(const db::DbPool& pool, std::int32_t org_num, const OpenGroupInput& in) {
    OpenGroupValues g;
    g.name = text::trimmed(in.name);
    // The length is measured after trimming and in bytes, so 27 Chinese characters (81 bytes) are
    // refused.
    if (g.name.empty() || g.name.size() > kMaxNameBytes)
        return std::unexpected(OpenFailure{400, "INVALID_PARAMS", "考勤组名称须为 1–80 字"});
    TRY(auto extra, validate_extra_json(in.extra_json));
    g.extra_json = default_extra_json_text(extra);
    // This is the first step that queries, placed after the name and extra-field checks so that
    // bad input is refused without reaching the database.
    TRY(g.default_shift_id, settle_default_shift(pool, org_num, in));
    // Anything but an exact "free" or "roster" becomes "fixed", including "Roster" and an empty
    // text.
    g.group_type = in.group_type == "free" || in.group_type == "roster" ? in.group_type : std::string("fixed");
    // Days outside 1 to 7 are dropped without a refusal, while order and repeats stay: 0, 5, 5, 8
    // is stored as 5, 5. If none is valid, the group has no workdays.
    for (std::int32_t day : in.workdays)
        if (day >= 1 && day <= 7) g.workdays.push_back(day);
    return g;
}

}  // namespace

OpenResult<OpenAnswer> list_open_attendance_groups_body(const OpenCall& call) {
    TRY(std::vector<GroupRow> rows,
        open_db(db::RowQuery<GroupRow>::all(call.key.pool, kSelectGroups, call.key.org_num)));
    Json items = Json::array();
    for (GroupRow& row : rows) {
        // The columns added here start right after the listing's, and the next call takes the
        // listing from index 0. The ranges must not overlap, because the same row is passed as an
        // rvalue twice.
        auto [shift_code, signback, timezone, enabled, extra] =
            db::column_group<GroupOwnColumns, std::tuple_size_v<ta::GroupListingColumns>>(std::move(row));
        Json item = ta::group_listing_json(db::column_group<ta::GroupListingColumns, 0>(std::move(row)));
        // update() merges into the listing's object; a key that already exists there would be
        // replaced by the value given here.
        item.update(Json{{"default_shift_code", std::move(shift_code)},
                         {"require_signback", signback},
                         {"timezone", std::move(timezone)},
                         {"enabled", enabled},
                         {"extra_json", parse_stored_extra_json(extra)}});
        items.push_back(std::move(item));
    }
    return OpenAnswer{200, Json{{"items", std::move(items)}, {"ok", true}}};
}

OpenResult<OpenAnswer> create_open_attendance_group_body(const OpenCall& call, OpenGroupInput in) {
    const db::DbPool& pool = call.key.pool;
    TRY(OpenGroupValues g, settle_group(pool, call.key.org_num, in));
    // Only the fields of g were normalised; the department, user and device ids and the switches
    // are bound as sent. The insert has no conflict clause, so it either returns one id or fails.
    TRY(std::int64_t id, open_db(pool.query_one<std::int64_t>(
                             kInsertGroup, call.key.org_num, g.name, g.group_type, g.default_shift_id, g.workdays,
                             in.department_ids, in.user_ids, in.device_ids, in.allow_web_punch,
                             in.allow_mobile_punch, in.allow_field_punch, in.require_signback,
                             text::trimmed(in.timezone), in.enabled, g.extra_json)));
    records::write_audit(pool, call.key.org_num, call.key.identity.user_id, "ta.group.create", id);
    return OpenAnswer{201, Json{{"id", id}, {"ok", true}}};
}

OpenResult<OpenAnswer> update_open_attendance_group_body(const OpenCall& call,
                                                         std::pair<std::int64_t, OpenGroupInput> input) {
    auto& [id, in] = input;
    const db::DbPool& pool = call.key.pool;
    const std::int32_t org = call.key.org_num;
    // Runs before the group is known to exist, so invalid input for an unknown id answers 400, not
    // 404.
    TRY(OpenGroupValues g, settle_group(pool, org, in));
    // The rule values before the change, for the revision log; a failed read only loses the revision.
    auto before = ta::read_group_rule_values(pool, id, org);
    // The values before the change must already be read here, as this statement overwrites them.
    TRY(std::uint64_t updated,
        open_db(pool.exec(kUpdateGroup, g.name, g.group_type, g.default_shift_id, g.workdays, in.department_ids,
                          in.user_ids, in.device_ids, in.allow_web_punch, in.allow_mobile_punch, in.allow_field_punch,
                          in.require_signback, text::trimmed(in.timezone), in.enabled, g.extra_json, id, org)));
    // Zero rows means an unknown id or a group of another organisation, which the caller cannot
    // tell apart. Returning here keeps the revision and the audit row from being written for a
    // change that never happened.
    if (updated == 0) return std::unexpected(OpenFailure{404, "GROUP_NOT_FOUND", "考勤组不存在"});

    // Two layers are tested: whether the read succeeded, then whether it found values. Both must
    // hold before the inner value is used.
    if (before && *before) {
        auto after = ta::read_group_rule_values(pool, id, org);
        // Compares what is stored before and after, not the input, so a replacement that leaves
        // the rule values equal adds no revision. The insert's result is discarded: the group is
        // already updated, and a failed log entry must not turn the answer into an error.
        if (after && *after && **after != **before)
            (void)ta::insert_rule_revision(pool, org, "group", id,
                                           "考勤组「" + g.name + "」回签=" + (*after)->signback_mode +
                                               " · 旷工模式=" + (*after)->absent_review_mode,
                                           ta::group_rule_json(**before), ta::group_rule_json(**after),
                                           call.key.identity);
    }
    records::write_audit(pool, org, call.key.identity.user_id, "ta.group.update", id);
    return OpenAnswer{200, Json{{"id", id}, {"ok", true}}};
}

// The id comes first in the pair, as the update handler unpacks it.
Result<std::pair<std::int64_t, OpenGroupInput>> read_group_update(const http::Request& req) {
    TRY(std::int64_t id, http::path_param<std::int64_t>(req, "id"));
    TRY(OpenGroupInput input, read_open_json<OpenGroupInput>(req));
    return std::pair{id, std::move(input)};
}

// An id that does not parse leaves the path ending in "groups/".
std::string group_update_path(const http::Request& req) {
    auto id = http::path_param<std::int64_t>(req, "id");
    return "/api/open/v1/attendance/groups/" + (id ? std::to_string(*id) : std::string());
}

}  // namespace tessaro::open_api::attendance
