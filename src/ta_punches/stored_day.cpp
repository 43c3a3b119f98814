/*
 * Turns the column tuples of a day query into StoredDay and ReviewedDay. Both conversions go by
 * position, so the column macros, the tuple types and the struct members have to keep one order.
 * The reviewed day fills its base through stored_day_of, which leaves the mapping of the day's
 * figures in one place.
 */
#include "ta_punches/stored_day.hpp"

#include <utility>

#include "ta_punches/lists/list_support.hpp"

namespace tessaro::ta {

StoredDay stored_day_of(StoredDayColumns&& c) {
    auto& [id, status, settlement, signback, seal, version, signed_version, work, late, early, overtime, away_count,
           away_minutes, away_abnormal, presence, rule_source, first_in, last_out] = c;
    return StoredDay{id,
                     std::move(status),
                     std::move(settlement),
                     std::move(signback),
                     std::move(seal),
                     version,
                     signed_version,
                     work,
                     late,
                     early,
                     overtime,
                     away_count,
                     away_minutes,
                     away_abnormal,
                     std::move(presence),
                     std::move(rule_source),
                     std::move(first_in),
                     std::move(last_out)};
}

ReviewedDay reviewed_day_of(ReviewedDayColumns&& c) {
    // The review columns start after the 18 day columns. The tuple is passed on as movable twice,
    // here and below, for two ranges that do not overlap.
    auto [away_abnormal_count, manual, manual_status, note, reviewer_real, reviewer_user] =
        db::column_group<ReviewColumns, std::tuple_size_v<StoredDayColumns>>(std::move(c));
    ReviewedDay day;
    // Assigns only the base part of day; the review members follow one by one.
    static_cast<StoredDay&>(day) = stored_day_of(db::column_group<StoredDayColumns, 0>(std::move(c)));
    day.away_abnormal_count = away_abnormal_count;
    day.manual_override = manual;
    day.manual_status = std::move(manual_status);
    day.review_note = std::move(note);
    day.reviewer_name = employee_display_name(reviewer_real, reviewer_user);
    return day;
}

}  // namespace tessaro::ta
