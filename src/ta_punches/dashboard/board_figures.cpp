/*
 * Condenses the daily board's JSON into the dashboard's figures in one pass over its rows. Totals,
 * the caller's own row and the lists are filled as the rows go by, while department counts gather
 * in a map and are sorted at the end. Rows are read through helpers that replace an absent or
 * wrongly typed value with a neutral one, so a partial row still counts.
 */
#include "ta_punches/dashboard/board_figures.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <vector>

namespace tessaro::ta {

namespace {

// Both limits cap the lists alone; the counts beside them go on past the limit.
constexpr std::size_t kMaxNotArrived = 30;
constexpr std::size_t kMaxAnomalies = 12;
// Stands in where the department name is not text. An empty name is text and forms a group of its
// own.
constexpr std::string_view kNoDepartment = "未分配部门";

struct DepartmentBucket {
    std::int64_t department_id = 0;
    std::int32_t expected = 0, arrived = 0, on_duty = 0, away_ongoing = 0, not_arrived = 0, excused = 0,
                 away_abnormal = 0;
};

// Fractional number types give no value, so 3.0 is not whole here. Unsigned values are tested
// first because the library's integer test accepts them too, and one above the signed maximum
// would otherwise turn negative.
std::optional<std::int64_t> whole_number(const Json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

bool is_excused(const std::string& status) { return status == "leave" || status == "trip" || status == "field"; }

// The rank of one key: absent or not whole ranks below every number.
std::optional<std::int64_t> rank_of(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? std::nullopt : whole_number(*it);
}

}  // namespace

std::string row_text(const Json& row, const char* key) {
    auto it = row.find(key);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Gives 0 for an absent key and for a value that is not whole, so a caller cannot tell these from
// a real 0.
std::int64_t row_integer(const Json& row, const char* key) {
    auto it = row.find(key);
    return it == row.end() ? 0 : whole_number(*it).value_or(0);
}

// Only the JSON value true counts; 1 or "true" reads as false.
bool row_flag(const Json& row, const char* key) {
    auto it = row.find(key);
    return it != row.end() && it->is_boolean() && it->get<bool>();
}

// Keeps the value's own type, null included, and gives null for an absent key.
Json row_copy(const Json& row, const char* key) {
    auto it = row.find(key);
    return it == row.end() ? Json() : *it;
}

// Larger numbers come first, and a later key is consulted only when the earlier ones tie. With
// away_ongoing 1 on both sides, arrived 8 precedes arrived 5. A department without a usable number
// goes after one that has it.
bool compare_department_live(const Json& a, const Json& b) {
    for (const char* key : {"away_ongoing", "arrived", "expected"}) {
        auto x = rank_of(a, key), y = rank_of(b, key);
        if (x == y) continue;
        if (!y) return true;
        if (!x) return false;
        return *x > *y;
    }
    // A full tie must give false both ways, or the comparison would not be a valid order for the
    // sort.
    return false;
}

BoardFigures board_figures(const Json& board, std::int32_t caller_id) {
    BoardFigures f;
    // Gives the reference below something lasting to bind to, so a board that is not an object, or
    // has no items array, yields empty figures instead of an error.
    static const Json kNoRows = Json::array();
    auto items = board.is_object() ? board.find("items") : board.end();
    const Json& rows = board.is_object() && items != board.end() && items->is_array() ? *items : kNoRows;

    std::map<std::string, DepartmentBucket> buckets;
    for (const Json& row : rows) {
        ++f.total_employees;
        const std::string status = row_text(row, "status");
        const std::string settlement = row_text(row, "settlement_state");
        const std::string presence = row_text(row, "presence_state");
        const std::string first_in = row_text(row, "first_in");
        const std::int64_t late = row_integer(row, "late_minutes");
        const std::int64_t early = row_integer(row, "early_leave_minutes");
        const bool away_abnormal = row_flag(row, "away_abnormal");

        // Should the caller appear twice, the later row wins.
        if (row_integer(row, "user_id") == caller_id) f.caller_row = row;
        // One minute is enough, whatever the status: a "missing_punch" row with late_minutes 3
        // counts as late or early. A row that meets both tests still counts once.
        const bool lateness_mark = late >= 1 || early >= 1;
        if (status == "late" || status == "early_leave" || status == "late_and_early" || lateness_mark)
            ++f.late_or_early;
        if (settlement == "pending_review") ++f.pending_review;

        if (status != "rest") {
            auto name = row.find("department_name");
            std::string department = name != row.end() && name->is_string() ? name->get<std::string>()
                                                                              : std::string(kNoDepartment);
            // Departments are told apart by name, and the first row of a name supplies the id.
            auto [it, created] = buckets.try_emplace(department);
            DepartmentBucket& b = it->second;
            if (created) b.department_id = row_integer(row, "department_id");
            ++b.expected;
            if (is_excused(status)) {
                ++b.excused;
            } else if (!first_in.empty()) {
                ++b.arrived;
                // Whoever has arrived and is not away counts as on duty, so the two add up to
                // arrived. This is broader than the on_duty figure of BoardKpi, which needs that
                // very presence state.
                if (presence == "away_ongoing") ++b.away_ongoing;
                else ++b.on_duty;
            } else {
                ++b.not_arrived;
                // The first 30 are listed in the order of the board; the 31st still adds to the
                // department's count.
                if (f.not_arrived_users.size() < kMaxNotArrived)
                    f.not_arrived_users.push_back(Json{{"user_id", row_integer(row, "user_id")},
                                                       {"user_name", row_copy(row, "user_name")},
                                                       {"employee_no", row_copy(row, "employee_no")},
                                                       {"department_name", row_copy(row, "department_name")}});
            }
            // Includes excused employees, but not those at rest.
            if (away_abnormal) ++b.away_abnormal;
        }

        // Outside the rest test and without a limit, so someone away on a rest day is listed here
        // though no department counts them.
        if (presence == "away_ongoing")
            f.away_ongoing.push_back(Json{{"user_id", row_integer(row, "user_id")},
                                          {"user_name", row_copy(row, "user_name")},
                                          {"department_name", row_copy(row, "department_name")},
                                          {"ongoing_away_minutes", row_copy(row, "ongoing_away_minutes")},
                                          {"away_minutes", row_copy(row, "away_minutes")},
                                          {"away_count", row_copy(row, "away_count")},
                                          {"away_abnormal", row_copy(row, "away_abnormal")},
                                          {"latest_exit_capture_time", row_copy(row, "latest_exit_capture_time")},
                                          {"first_in", first_in}});

        // A missing punch or an absence qualifies by itself only after an arrival. An "absent" row
        // with no first_in, no minutes, no abnormal absence and no pending review is left to the
        // list of those not arrived.
        const bool qualifies = settlement == "pending_review" || lateness_mark || away_abnormal ||
                               ((status == "missing_punch" || status == "absent") && !first_in.empty());
        if (qualifies && f.anomalies.size() < kMaxAnomalies)
            f.anomalies.push_back(Json{{"user_id", row_integer(row, "user_id")},
                                       {"user_name", row_copy(row, "user_name")},
                                       {"department_name", row_copy(row, "department_name")},
                                       {"status", status},
                                       {"settlement_state", settlement},
                                       {"presence_state", presence},
                                       {"first_in", first_in},
                                       {"late_minutes", late},
                                       {"early_leave_minutes", early},
                                       {"away_count", row_copy(row, "away_count")},
                                       {"away_minutes", row_copy(row, "away_minutes")},
                                       {"away_abnormal", away_abnormal}});
    }

    std::vector<Json> departments;
    departments.reserve(buckets.size());
    for (const auto& [name, b] : buckets)
        departments.push_back(Json{{"department_id", b.department_id},
                                   {"department_name", name},
                                   {"expected", b.expected},
                                   {"arrived", b.arrived},
                                   {"on_duty", b.on_duty},
                                   {"away_ongoing", b.away_ongoing},
                                   {"not_arrived", b.not_arrived},
                                   {"excused", b.excused},
                                   {"away_abnormal", b.away_abnormal}});
    // The map hands the departments over in name order, and the stable sort keeps that order where
    // the three numbers tie.
    std::stable_sort(departments.begin(), departments.end(), compare_department_live);
    f.department_live = std::move(departments);
    return f;
}

}  // namespace tessaro::ta
