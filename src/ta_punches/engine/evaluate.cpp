/*
 * Runs one day through a fixed chain: the frame of moments, the coverage by approved requests, the
 * captures, the away summary and the verdict. The last three steps receive the same result object,
 * so their order decides what each can find there. The evidence comes after them because it
 * records the finished result.
 */
#include "ta_punches/engine/evaluate.hpp"

#include <algorithm>

#include "ta_punches/engine/away_segments.hpp"
#include "ta_punches/engine/captures.hpp"
#include "ta_punches/engine/day_frame.hpp"
#include "ta_punches/engine/evidence.hpp"
#include "ta_punches/engine/verdict.hpp"

namespace tessaro::ta {

DailyResult evaluate_attendance_day(const AttendanceRule& rule, const AwayPolicy& policy, std::string_view work_date,
                                    std::string_view today, std::int64_t now, std::span<const EnginePunch> punches,
                                    std::span<const ApprovedExcuse> excuses, std::int32_t approved_overtime_minutes,
                                    WithEvidence with_evidence) {
    // The explanation lines and anomaly words are appended in the order of these steps.
    DayContext day = make_day_context(rule, policy, work_date, today, now, excuses);
    DailyResult out;
    out.is_mid_shift = day.is_mid_shift;
    out.formula_steps.push_back(rule_line(rule));

    Coverage coverage = day_coverage(day);
    std::vector<Span> presence = classify_captures(day, punches, out);
    AwaySummary away = summarize_away(day, out);
    decide_day(day, coverage, presence, approved_overtime_minutes, out);

    // Must be set before the evidence is written, since the record stores this figure too.
    out.effective_event_count = static_cast<std::int32_t>(
        std::count_if(out.events.begin(), out.events.end(),
                      [](const EngineEvent& e) { return e.disposition.starts_with("accepted_"); }));
    if (with_evidence == WithEvidence::yes) {
        std::string evidence;
        // The text is built in a string of its own, so the result is only read here and takes the
        // record once it is complete. The raw count is the number of punches passed in, whatever
        // became of them.
        write_evidence(evidence, day, coverage, away, punches.size(), out);
        out.evidence = DayEvidence::from_text(std::move(evidence));
    }
    return out;
}

}  // namespace tessaro::ta
