#pragma once
// A stored day record (attendance_native.daily_records) as the views read it: the figures every view
// shows (StoredDay), and beside them the review a reviewed day carries (ReviewedDay). Each comes with
// the columns a statement selects for it, in the order of its members, from daily_records as "dr" and
// the reviewer (vorn_common.think_admin joined on dr.reviewed_by) as "rv", and with the columns'
// types, so that a statement reads the record as one group of its columns (core/db/column_groups.hpp)
// and adds its own after it. The times of day are local texts in the view's format ("HH24:MI" or
// "HH24:MI:SS").

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/db/column_groups.hpp"

namespace tessaro::ta {

struct StoredDay {
    std::int64_t id = 0;
    std::string status;
    std::string settlement_state;
    std::string signback_status;
    std::string signback_seal;
    std::int32_t result_version = 0;
    std::int32_t signed_version = 0;
    std::int32_t work_minutes = 0;
    std::int32_t late_minutes = 0;
    std::int32_t early_leave_minutes = 0;
    std::int32_t overtime_minutes = 0;
    std::int32_t away_count = 0;
    std::int32_t away_minutes = 0;
    bool away_abnormal = false;
    std::string presence_state;
    std::string rule_source;
    std::string first_in;  // local time of day, empty when none
    std::string last_out;
};

#define TESSARO_STORED_DAY_COLUMNS(time_format)                                                            \
    "dr.id, dr.status, dr.settlement_state, dr.signback_status, dr.signback_seal, dr.result_version,"      \
    " dr.signed_version, dr.work_minutes, dr.late_minutes, dr.early_leave_minutes, dr.overtime_minutes,"   \
    " dr.away_count, dr.away_minutes, dr.away_abnormal, dr.presence_state, dr.rule_source,"                \
    " COALESCE(to_char(dr.first_in_at AT TIME ZONE 'Asia/Shanghai', '" time_format "'), ''),"            \
    " COALESCE(to_char(dr.last_out_at AT TIME ZONE 'Asia/Shanghai', '" time_format "'), '')"
using StoredDayColumns =
    std::tuple<std::int64_t, std::string, std::string, std::string, std::string, std::int32_t, std::int32_t,
               std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, bool, std::string,
               std::string, std::string, std::string>;

StoredDay stored_day_of(StoredDayColumns&& columns);

// A day as a manual review may have left it: the review's status and note, and who made it (shown
// by name).
struct ReviewedDay : StoredDay {
    std::int32_t away_abnormal_count = 0;
    bool manual_override = false;
    std::string manual_status;
    std::string review_note;
    std::string reviewer_name;  // empty without a reviewer
};

#define TESSARO_REVIEWED_DAY_COLUMNS(time_format)                                                       \
    TESSARO_STORED_DAY_COLUMNS(time_format)                                                             \
    ", dr.away_abnormal_count, dr.manual_override, dr.manual_status, dr.review_note, rv.real_name, rv.username"
using ReviewColumns =
    std::tuple<std::int32_t, bool, std::string, std::string, std::optional<std::string>, std::optional<std::string>>;
using ReviewedDayColumns = db::JoinedColumns<StoredDayColumns, ReviewColumns>;

ReviewedDay reviewed_day_of(ReviewedDayColumns&& columns);

}  // namespace tessaro::ta
