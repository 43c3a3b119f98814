/*
 * Reads everything the board needs with a fixed set of statements and decodes the results into the
 * tables of BoardData. Both overloads of read_board_data build the same statement groups and end
 * in decode_board; one sends them together on the caller's transaction, the other hands the groups
 * to the pool. The results are then laid in one list indexed by the Read enumerators, so the order
 * of the statements and of the enumerators must agree. Decoding runs in a fixed sequence and stops
 * at the first error, so a failed read surfaces only when its turn comes.
 */
#include "ta_punches/board/board_reads.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <tuple>

#include "ta_punches/engine/text_build.hpp"
#include "ta_punches/lists/list_support.hpp"
#include "ta_punches/stored_day.hpp"
#include "ta_punches/terminal_online.hpp"

namespace tessaro::ta {

namespace {

// The month lock, the date's holiday kind and the enabled entrance terminals that are not online.
constexpr std::string_view kSelectBoardFacts = R"sql(
SELECT EXISTS (SELECT 1 FROM attendance_native.period_locks WHERE org_num = $1::int4 AND year_month = $3::text),
       (SELECT kind FROM attendance_native.holidays WHERE org_num = $1::int4 AND work_date = $2::text),
       )sql" TESSARO_ENTRANCE_TERMINALS_OFFLINE;

// Disabled shifts are read as well and carry their flag along. The default shift comes first, then
// ascending ids, and this order is kept up to fill_board_shifts.
constexpr std::string_view kSelectShifts = R"sql(
SELECT id, name, start_minute, end_minute, crosses_midnight, break_minutes, grace_late_minutes, grace_early_minutes,
       absent_after_minutes, flexible_minutes, min_work_minutes, require_sign_out, auto_overtime_after_minutes,
       capture_start_minute, capture_end_minute, is_default, enabled
FROM attendance_native.shifts WHERE org_num = $1::int4
ORDER BY is_default DESC, id
)sql";

// Disabled groups are left out here, so they also have no say in whether signback is enabled.
// Ordering by id makes the order of the rule table repeatable.
constexpr std::string_view kSelectGroups = R"sql(
SELECT name, default_shift_id, workdays, department_ids, user_ids, skip_holidays, require_signback, signback_mode,
       absent_review_mode
FROM attendance_native.attendance_groups WHERE org_num = $1::int4 AND enabled
ORDER BY id
)sql";

// Active accounts, and inactive ones that have a record or a punch of the date.
constexpr std::string_view kSelectEmployees = R"sql(
SELECT a.id, COALESCE(a.username, ''), COALESCE(a.department_id, 0), a.real_name, COALESCE(a.user_num, ''), d.name,
       (a.is_delete <> 0 OR COALESCE(a.disable, 1) = 0)
FROM vorn_common.think_admin a
LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num = a.org_num
WHERE a.org_num = $1::int4
  AND ((a.is_delete = 0 AND COALESCE(a.disable, 1) <> 0)
       OR EXISTS (SELECT 1 FROM attendance_native.daily_records r
                  WHERE r.org_num = $1::int4 AND r.user_id = a.id AND r.work_date = $2::text)
       OR EXISTS (SELECT 1 FROM attendance_native.punches p
                  WHERE p.org_num = $1::int4 AND p.user_id = a.id AND p.work_date = $2::text))
  AND ($3::int4 IS NULL OR a.id = $3::int4)
  AND ($4::int4[] IS NULL OR a.department_id = ANY ($4::int4[]))
ORDER BY d.name NULLS LAST, a.id
)sql";

// In no particular order: the day engine puts every employee's punches in time order itself (ties
// by punch id), and sorting every punch of the date here took most of this read's time.
constexpr std::string_view kSelectPunches = R"sql(
SELECT id, user_id, extract(epoch FROM punched_at)::int8, punch_type, source_type, device_id, device_name,
       snapshot_url, confidence
FROM attendance_native.punches
WHERE org_num = $1::int4 AND work_date = $2::text AND ($3::int4 IS NULL OR user_id = $3::int4)
)sql";

// Only the rows of a locked month show what the stored evidence says, so it is read only then (the
// month $4 locked), which the statement decides itself so that it needs no read before it.
constexpr std::string_view kSelectRecords = "SELECT dr.user_id, " TESSARO_REVIEWED_DAY_COLUMNS("HH24:MI:SS") R"sql(,
       dr.shift_name,
       CASE WHEN EXISTS (SELECT 1 FROM attendance_native.period_locks
                         WHERE org_num = $1::int4 AND year_month = $4::text)
            THEN dr.evidence_json::text END
FROM attendance_native.daily_records dr
LEFT JOIN vorn_common.think_admin rv ON rv.id = dr.reviewed_by
WHERE dr.org_num = $1::int4 AND dr.work_date = $2::text AND ($3::int4 IS NULL OR dr.user_id = $3::int4)
)sql";

// Dates compare as texts in byte order, whatever the database's collation.
constexpr std::string_view kSelectRequests = R"sql(
SELECT user_id, request_type, COALESCE(sub_type, ''), floor(extract(epoch FROM start_at))::int8,
       floor(extract(epoch FROM end_at))::int8, duration_hours::text
FROM attendance_native.requests
WHERE org_num = $1::int4 AND status = 'approved' AND request_type IN ('leave', 'trip', 'field', 'overtime')
  AND (work_date = $2::text
       OR (to_char(start_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD') COLLATE "C" <= $2::text COLLATE "C"
           AND to_char(end_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD') COLLATE "C" >= $2::text COLLATE "C"))
  AND ($3::int4 IS NULL OR user_id = $3::int4)
)sql";

// Has no employee parameter, so the roster table also holds cells of employees whom the filter
// leaves out.
constexpr std::string_view kSelectCells = R"sql(
SELECT user_id, shift_id, is_rest_day FROM attendance_native.schedules WHERE org_num = $1::int4 AND work_date = $2::text
)sql";

using OptInt = std::optional<std::int32_t>;
using OptLong = std::optional<std::int64_t>;
using OptText = std::optional<std::string>;
// A stored record: the employee, the record (at 1), then the shift name and the evidence.
using RecordRow = db::JoinedColumns<std::tuple<std::int32_t>, ReviewedDayColumns, std::tuple<std::string, OptText>>;

constexpr std::int32_t kMaxMinutes = std::numeric_limits<std::int32_t>::max();

// The board's reads in groups that may run side by side: the small reads together, each large one
// (a row per employee or per punch) on its own.
enum Read : std::size_t { kFacts, kShifts, kGroups, kRequests, kEmployees, kPunches, kRecords, kCells };
// Only reserves room in decode_board, but it should follow the enumerators when a read is added.
constexpr std::size_t kReads = 8;

std::vector<std::vector<db::Statement>> board_statements(std::int32_t org_num, const std::string& work_date,
                                                         const ScopeFilter& filter) {
    // The first seven characters of a YYYY-MM-DD date are its YYYY-MM month, the form compared
    // with year_month both for the lock flag and for the evidence of the stored records.
    const std::string month = work_date.substr(0, 7);
    // Flattened from left to right, these statements must give the order of Read: facts, shifts,
    // groups and requests at 0 to 3, then employees, punches, records and cells at 4 to 7. Moving
    // a statement without its enumerator would make a decoder read another statement's rows.
    return {
        {db::statement(kSelectBoardFacts, org_num, work_date, month), db::statement(kSelectShifts, org_num),
         db::statement(kSelectGroups, org_num),
         db::statement(kSelectRequests, org_num, work_date, filter.only_user_id)},
        {db::statement(kSelectEmployees, org_num, work_date, filter.only_user_id, filter.allowed_department_ids)},
        {db::statement(kSelectPunches, org_num, work_date, filter.only_user_id)},
        {db::statement(kSelectRecords, org_num, work_date, filter.only_user_id, month)},
        {db::statement(kSelectCells, org_num, work_date)},
    };
}

using Results = std::vector<db::DbResult<db::Rows>>;  // by Read

Result<void> decode_shifts_and_groups(const Results& r, BoardData& out) {
    TRY(auto shifts, (db::Executor::all_rows<std::int64_t, std::string, std::int32_t, std::int32_t, bool, std::int32_t,
                                             std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                             bool, std::int32_t, OptInt, OptInt, bool, bool>(r[kShifts])));
    // Collected in a vector first because fill_board_shifts takes the whole list, in query order,
    // to fill the rule tables.
    std::vector<BoardShift> in_order;
    for (auto& [id, name, start, end, crosses, brk, late, early, absent, flexible, min_work, sign_out, overtime,
                capture_start, capture_end, is_default, enabled] : shifts)
        in_order.push_back(BoardShift{{id, std::move(name), start, end, crosses, brk, late, early, absent, flexible,
                                       min_work, sign_out, overtime, capture_start, capture_end},
                                      is_default,
                                      enabled});
    fill_board_shifts(out.rules, in_order);

    TRY(auto groups, (db::Executor::all_rows<std::string, OptLong, std::vector<std::int32_t>, std::vector<std::int32_t>,
                                             std::vector<std::int32_t>, bool, bool, std::string, std::string>(
                         r[kGroups])));
    bool any_signback = false;
    for (auto& [name, shift_id, workdays, departments, users, skip, require, mode, review] : groups) {
        // A group counts only if it requires signback and its mode is not "off". This has to be
        // worked out before the push below, which moves mode away.
        any_signback = any_signback || (require && mode != "off");
        out.rules.groups.push_back(BoardGroup{{std::move(name), std::move(workdays), skip, require, std::move(mode),
                                               std::move(review)},
                                              shift_id,
                                              std::move(departments),
                                              std::move(users)});
    }
    // With no enabled group signback stays on. With groups present at least one must count: one
    // that requires it in mode "off" beside one that does not require it gives false.
    out.signback_enabled = groups.empty() || any_signback;
    return {};
}

Result<void> decode_employees(const Results& r, BoardData& out) {
    TRY(auto rows, (db::Executor::all_rows<std::int32_t, std::string, std::int32_t, OptText, std::string, OptText, bool>(
                       r[kEmployees])));
    out.employees.reserve(rows.size());
    for (auto& [id, username, department_id, real_name, employee_no, department, inactive] : rows) {
        // The display name is formed first because the next statement moves username into the
        // employee.
        std::string user_name = employee_display_name(real_name, username);
        out.employees.push_back(BoardEmployee{id, std::move(username), std::move(user_name), std::move(employee_no),
                                              department_id, department.value_or("未分配部门"), inactive});
    }
    return {};
}

// Takes the results by non-const reference because it empties the punch and record slots as soon
// as their rows are in the tables, before the next large result is decoded.
Result<void> decode_day_facts(Results& r, BoardData& out) {
    TRY(auto punches, (db::Executor::all_rows<std::int64_t, std::int32_t, std::int64_t, std::string, std::string,
                                              OptLong, std::string, std::string, std::optional<float>>(r[kPunches])));
    for (auto& [id, user_id, ts, type, source, device_id, device_name, snapshot, confidence] : punches)
        out.punches[user_id].push_back(EnginePunch{id, ts, std::move(type), std::move(source), device_id,
                                                   std::move(device_name), std::move(snapshot), confidence});
    punches = {};
    // The slot is emptied and not erased, since erasing would shift the later results away from
    // their Read indexes.
    r[kPunches] = db::Rows();

    TRY(auto records, db::RowQuery<RecordRow>::all_of(r[kRecords]));
    // Column 0 is the employee and the reviewed-day columns start at 1, so the shift name and
    // evidence begin right after them. The sum follows the tuple's size when a reviewed-day column
    // is added.
    constexpr std::size_t kRecordAt = 1, kOwnAt = kRecordAt + std::tuple_size_v<ReviewedDayColumns>;
    for (auto& row : records) {
        // The row is passed as an rvalue twice, which works because the two column groups do not
        // overlap; the employee id in column 0 belongs to neither and is read in between.
        auto [shift_name, evidence] = db::column_group<std::tuple<std::string, OptText>, kOwnAt>(std::move(row));
        BoardStoredRecord& stored = out.records[std::get<0>(row)];
        // Assigns only the ReviewedDay base of the stored record; the shift name and evidence are
        // the derived part and are set separately below.
        static_cast<ReviewedDay&>(stored) =
            reviewed_day_of(db::column_group<ReviewedDayColumns, kRecordAt>(std::move(row)));
        stored.shift_name = std::move(shift_name);
        // The evidence is NULL unless the month is locked, which gives an empty object. Parsing
        // runs without exceptions: malformed text yields a discarded value, and the next line
        // replaces that, or valid JSON such as an array, with an empty object, so later code can
        // count on one.
        Json parsed = evidence ? Json::parse(*evidence, nullptr, false) : Json::object();
        stored.evidence = parsed.is_object() ? std::move(parsed) : Json::object();
    }
    records = {};
    r[kRecords] = db::Rows();

    TRY(auto requests, (db::Executor::all_rows<std::int32_t, std::string, std::string, std::int64_t, std::int64_t,
                                               std::string>(r[kRequests])));
    for (auto& [user_id, type, sub_type, start_at, end_at, hours] : requests) {
        if (type == "overtime") {
            // The text form of a real is exact; strtof also reads "NaN" and "Infinity".
            std::int32_t minutes = board_overtime_minutes(std::strtof(hours.c_str(), nullptr));
            // A first request creates the entry at 0, and further ones add to it: 90 and then 30
            // minutes give 120. The sum is formed in 64 bits because two large requests could
            // overflow 32 bits before clamp_i32 sees the total.
            std::int32_t& total = out.overtime_minutes[user_id];
            total = clamp_i32(static_cast<std::int64_t>(total) + minutes);
        } else {
            // Leave, trip and field requests keep their full start and end, even where these lie
            // outside the work date; nothing is cut to the day here.
            out.excuses[user_id].push_back(ApprovedExcuse{std::move(type), std::move(sub_type), start_at, end_at});
        }
    }

    TRY(auto cells, (db::Executor::all_rows<std::int32_t, OptLong, bool>(r[kCells])));
    // Assignment by key means that a second cell for the same employee would replace the first. A
    // cell may have no shift id, which stays absent.
    for (auto& [user_id, shift_id, rest] : cells) out.rules.cells[user_id] = RosterCell{shift_id, rest};
    return {};
}

// The tables from the reads' results (by group, as board_statements gives them), each result given
// up once it is read, so that a board holds little more than one copy of what it read.
Result<BoardData> decode_board(std::vector<Results> by_group, int weekday, bool external_sync_enabled) {
    Results r;
    r.reserve(kReads);
    // The groups matter only for how the statements were sent; laid end to end, their results can
    // be addressed by Read.
    for (auto& group : by_group)
        for (auto& result : group) r.push_back(std::move(result));
    by_group.clear();
    BoardData out;
    out.rules.weekday = weekday;
    out.external_sync_enabled = external_sync_enabled;
    // Exactly this one row carries three unrelated facts, and a date without a holiday leaves the
    // kind absent.
    TRY(auto facts, (db::Executor::one_row<bool, OptText, std::int64_t>(r[kFacts])));
    out.month_locked = std::get<0>(facts);
    out.rules.holiday_kind = std::get<1>(facts);
    out.entrance_offline_count = std::get<2>(facts);
    TRY_DO(decode_shifts_and_groups(r, out));
    TRY_DO(decode_employees(r, out));
    // Released here and not in decode_employees, which sees the results as const; the punches,
    // decoded next, are then read without the raw employee rows still held.
    r[kEmployees] = db::Rows();
    TRY_DO(decode_day_facts(r, out));
    return out;
}

}  // namespace

std::int32_t board_overtime_minutes(float duration_hours) {
    // The product is rounded to the nearest whole minute: 1.5 hours give 90, and 2.51 hours, about
    // 150.6 minutes, give 151.
    float minutes = std::round(duration_hours * 60.0f);
    // NaN needs its own test because every comparison with it is false, so it would pass both
    // limits and reach the cast. Converting NaN or an out-of-range float to an integer is
    // undefined, which is why the limits come first.
    if (std::isnan(minutes) || minutes < 0.0f) return 0;
    // 2147483520 is the largest float below 2^31.
    if (minutes > 2147483520.0f) return kMaxMinutes;
    // Here the value lies between 0 and 2147483520 and fits. Positive infinity has already been
    // answered with kMaxMinutes, and a negative duration such as -1 hour with 0.
    return static_cast<std::int32_t>(minutes);
}

Result<BoardData> read_board_data(db::Executor& tx, std::int32_t org_num, const std::string& work_date, int weekday,
                                  const ScopeFilter& filter) {
    // Read on the same transaction before the board's statements are sent; the pooled overload
    // gets this flag from its caller.
    TRY(bool external_sync, has_outbound_connector(tx, org_num));
    auto groups = board_statements(org_num, work_date, filter);
    // Moving the statements out leaves groups without usable content, so the group sizes are taken
    // from a fresh build further down.
    std::vector<db::Statement> all;
    for (auto& group : groups)
        for (auto& statement : group) all.push_back(std::move(statement));
    Results together = tx.run_together(all);
    // Back into the groups, for decode_board.
    std::vector<Results> by_group;
    std::size_t at = 0;
    // Only the sizes of this second build are used; its statements are not run. The same arguments
    // give the same grouping as the statements that were sent.
    for (const auto& group : board_statements(org_num, work_date, filter)) {
        // With sizes 4, 1, 1, 1 and 1 the ranges start at 0, 4, 5, 6 and 7. This needs one result
        // per statement in the order sent; a shorter list would put the end iterator past the
        // results.
        by_group.emplace_back(together.begin() + static_cast<std::ptrdiff_t>(at),
                              together.begin() + static_cast<std::ptrdiff_t>(at + group.size()));
        at += group.size();
    }
    return decode_board(std::move(by_group), weekday, external_sync);
}

Result<BoardData> read_board_data(const db::DbPool& pool, std::int32_t org_num, const std::string& work_date,
                                  int weekday, const ScopeFilter& filter, bool external_sync_enabled) {
    auto groups = board_statements(org_num, work_date, filter);
    // The groups go to the pool as they are, so no regrouping is needed. decode_board relies on
    // the results coming back in the order of the groups, whichever finishes first.
    return decode_board(pool.run_side_by_side(groups), weekday, external_sync_enabled);
}

}  // namespace tessaro::ta
