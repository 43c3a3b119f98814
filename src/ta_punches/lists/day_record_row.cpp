#include "ta_punches/lists/day_record_row.hpp"

#include <utility>

namespace tessaro::ta {

DayRecordRow day_record_row_of(DayRecordColumns&& c) {
    auto& [id, date, shift, status, first_in, last_out, punches, work, late, early, overtime, away_count,
           away_minutes, away_abnormal, presence, settlement, rule_source, signback, seal, note, version,
           signed_version] = c;
    return DayRecordRow{id,
                        std::move(date),
                        std::move(shift),
                        std::move(status),
                        std::move(first_in),
                        std::move(last_out),
                        punches,
                        work,
                        late,
                        early,
                        overtime,
                        away_count,
                        away_minutes,
                        away_abnormal,
                        std::move(presence),
                        std::move(settlement),
                        std::move(rule_source),
                        std::move(signback),
                        std::move(seal),
                        std::move(note),
                        version,
                        signed_version};
}

void write_day_record_json(const DayRecordRow& r, Json& out) {
    out["id"] = r.id;
    out["work_date"] = r.work_date;
    out["shift_name"] = r.shift_name;
    out["status"] = r.status;
    out["first_in"] = r.first_in;
    out["last_out"] = r.last_out;
    out["punch_count"] = r.punch_count;
    out["work_minutes"] = r.work_minutes;
    out["late_minutes"] = r.late_minutes;
    out["early_leave_minutes"] = r.early_leave_minutes;
    out["overtime_minutes"] = r.overtime_minutes;
    out["away_count"] = r.away_count;
    out["away_minutes"] = r.away_minutes;
    out["away_abnormal"] = r.away_abnormal;
    out["presence_state"] = r.presence_state;
    out["settlement_state"] = r.settlement_state;
    out["rule_source"] = r.rule_source;
    out["signback_status"] = r.signback_status;
    out["signback_seal"] = r.signback_seal;
    out["signback_note"] = r.signback_note;
    out["result_version"] = r.result_version;
    out["signed_version"] = r.signed_version;
}

}  // namespace tessaro::ta
