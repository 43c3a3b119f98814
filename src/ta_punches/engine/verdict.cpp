/*
 * Turns a day's captures, away segments and approved requests into its status, presence,
 * settlement, minutes and explanation steps. decide_day first shifts the expected window around
 * approved requests, then measures lateness, early leave and work time, and finally hands over to
 * one of four verdicts: fully excused, rest day, no captures or captures. The caller must have
 * filled the arrival, sign-out, punch count and away figures in the DailyResult beforehand, since
 * they are read here and not computed. Steps and flags are appended in the order the checks run.
 */
#include "ta_punches/engine/verdict.hpp"

#include <algorithm>

#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/engine/text_build.hpp"

namespace tessaro::ta {

namespace {

// Figures passed from the measuring steps to the verdict; they are not part of the stored result.
struct Measures {
    std::int64_t expected_start = 0;  // ES: the shift start, moved past a request that covers it
    std::int64_t expected_end = 0;    // EE: the shift end, moved before a request that covers it
    // Minutes past the shift end, or 0 while the overtime threshold is not exceeded.
    std::int32_t auto_overtime = 0;
    std::int64_t base = 0;            // the span less its break
};

// Requests that follow one another push the start along in a chain: with a 09:00 start,
// 09:00-10:00 and 10:00-11:00 move it to 11:00. This needs the covered spans in ascending order,
// and the end is walked backwards for the same reason. The 60 seconds of slack let a request
// ending at 17:59 still reach an 18:00 end.
void effective_window(const DayContext& day, const Coverage& coverage, Measures& m) {
    m.expected_start = day.shift_start;
    m.expected_end = day.shift_end;
    for (const auto& c : coverage.covered)
        if (m.expected_start < c.to && m.expected_start + 60 >= c.from) m.expected_start = c.to;
    for (auto it = coverage.covered.rbegin(); it != coverage.covered.rend(); ++it)
        if (it->from < m.expected_end && it->to >= m.expected_end - 60) m.expected_end = it->from;
}

// Comparisons are strict and in seconds, while minutes are rounded down. With a 09:00 start, no
// flexible time and 10 minutes of grace, 09:10:00 is on time and 09:10:01 gives 601 seconds, so 10
// minutes late.
void lateness_and_leaving(const DayContext& day, Measures& m, DailyResult& out) {
    const AttendanceRule& rule = day.rule;
    if (out.first_in) {
        std::int64_t flexible_start = m.expected_start + static_cast<std::int64_t>(rule.flexible_minutes) * 60;
        // The grace only decides whether the arrival is late; lateness counts from the flexible start.
        if (*out.first_in > flexible_start + static_cast<std::int64_t>(rule.grace_late_minutes) * 60) {
            out.late_seconds = *out.first_in - flexible_start;
            out.late_minutes = clamp_i32(floor_div(out.late_seconds, 60));
        }
    }
    if (out.last_out) {
        // Early leave is measured against the end moved by requests, but overtime against the
        // shift's own end. With leave approved from 17:00, signing out at 18:00 is neither early
        // nor overtime. With an 18:00 end and a threshold of 30, 18:30 gives no overtime and 18:31
        // gives 31 minutes.
        if (*out.last_out < m.expected_end - static_cast<std::int64_t>(rule.grace_early_minutes) * 60) {
            out.early_leave_minutes = clamp_i32(floor_div(m.expected_end - *out.last_out, 60));
        } else if (*out.last_out > day.shift_end + static_cast<std::int64_t>(rule.auto_overtime_after_minutes) * 60) {
            // Counted from the shift's own end, the first minutes before the threshold included.
            m.auto_overtime = clamp_i32(floor_div(*out.last_out - day.shift_end, 60));
        }
    }
}

void work_minutes(const DayContext& day, const std::vector<Span>& presence, Measures& m, DailyResult& out) {
    // With only one end of the day known, the work minutes and the base stay as they were, and no
    // calculation step is added.
    if (!out.first_in || !out.last_out) return;
    const AttendanceRule& rule = day.rule;
    const AwayPolicy& policy = day.policy;
    std::int64_t span = std::max<std::int64_t>(0, (*out.last_out - *out.first_in) / 60);
    // A span of three hours or less keeps its break; a longer one loses at most the part beyond three hours.
    std::int64_t brk = span < 180 ? 0 : std::min<std::int64_t>(span - 180, std::max(rule.break_minutes, 0));
    // The base leaves away time in, because the minimum-work check treats a short span more
    // strictly than time lost to being away. For 09:00-18:00 with a 60-minute break it is 540 - 60
    // = 480.
    m.base = std::max<std::int64_t>(0, span - brk);
    std::int64_t away_deducted = policy.deduct_from_work_minutes ? out.away_minutes : 0;

    std::int64_t work = 0;
    // Starts from the planned time and subtracts what was missed: 1080 - 540 - 60 = 480, less 12
    // minutes late, gives 468. Late and early minutes must therefore be measured before this runs.
    if (policy.work_hours_mode == "shift_minus_absence") {
        std::int64_t planned = std::max<std::int64_t>(0, day.shift_end_minute - rule.start_minute - rule.break_minutes);
        work = std::max<std::int64_t>(0, planned - away_deducted - out.early_leave_minutes - out.late_minutes);
    } else if (policy.work_hours_mode == "presence_sum") {
        // Summed in seconds and divided once at the end, so partial minutes of several spans are
        // not lost. Away minutes are not subtracted in this mode; only the lunch overlap of each
        // span is.
        std::int64_t total = 0;
        for (const auto& p : presence)
            if (p.from < p.to) total += std::max<std::int64_t>(0, p.length() - lunch_overlap(day.lunch, p.from, p.to));
        work = std::max<std::int64_t>(0, total / 60);
    } else {
        work = std::max<std::int64_t>(0, m.base - away_deducted);
    }
    out.work_minutes = clamp_i32(work);

    std::string away = policy.deduct_from_work_minutes && out.away_minutes >= 1
                           ? cat("，扣未豁免离岗 ", out.away_minutes, " 分")
                           : std::string();
    out.formula_steps.push_back(cat("工时计算（", policy.work_hours_mode, "）：首末跨度 ", format_hhmm(*out.first_in),
                                    "–", format_hhmm(*out.last_out), " 共 ", span, " 分，扣休息 ", brk, " 分", away,
                                    " = ", out.work_minutes, " 分"));
}

std::string_view running_or_settled(const DayContext& day) {
    return day.not_started || day.is_mid_shift ? settlement::kInProgress : settlement::kSettled;
}

// Needs an excuse kind to be present, as it is dereferenced unchecked. The day is settled at once,
// even while the shift is still running, and only approved overtime counts.
void fully_excused_day(const Coverage& coverage, std::int32_t approved_overtime, DailyResult& out) {
    out.formula_steps.emplace_back("全天已审批豁免生效，免判缺勤");
    out.status = *coverage.excuse_kind;
    out.presence_state = presence::kExcused;
    out.settlement_state = settlement::kSettled;
    out.overtime_minutes = std::max(approved_overtime, 0);
}

void rest_day(const DayContext& day, std::int32_t approved_overtime, DailyResult& out) {
    // Still at work on a rest day: work minutes need a sign-out, so until then only approved
    // overtime can make this an overtime day.
    if (out.first_in && !out.last_out && day.is_mid_shift) {
        out.presence_state = presence::kOnDuty;
        out.settlement_state = settlement::kInProgress;
        out.status = approved_overtime < 1 ? status::kRest : status::kOvertime;
    } else {
        out.presence_state = presence::kRest;
        out.settlement_state = running_or_settled(day);
        // Without approval, 59 worked minutes leave a rest day with no overtime, while 60 make it
        // an overtime day with 60 minutes.
        bool worked = out.first_in && out.last_out && out.work_minutes >= 60;
        out.status = approved_overtime >= 1 || worked ? status::kOvertime : status::kRest;
    }
    // The larger figure counts, not the sum: 120 approved and 90 worked minutes give 120.
    out.overtime_minutes = out.status == status::kOvertime ? std::max(approved_overtime, out.work_minutes) : 0;
}

void day_without_captures(const DayContext& day, const Coverage& coverage, DailyResult& out) {
    out.presence_state = presence::kNotArrived;
    out.settlement_state = running_or_settled(day);
    out.overtime_minutes = 0;  // approved overtime does not count on a day without attendance
    // Partial cover only changes the explanation and adds a flag; once the shift is over, the
    // whole day is still judged absent.
    bool partly_excused = !coverage.covered.empty() && !coverage.uncovered.empty();
    if (partly_excused) {
        std::string spans;
        for (const auto& gap : coverage.uncovered) {
            if (!spans.empty()) spans += "、";
            spans += cat(format_hhmm(gap.from), "–", format_hhmm(gap.to));
        }
        out.anomaly_flags.emplace_back("partial_excuse_uncovered");
        out.formula_steps.push_back(cat("已审批假勤仅覆盖部分班次，未覆盖应勤时段 ", spans, "（共 ",
                                        coverage.uncovered_seconds / 60, " 分钟）无出勤记录"));
    }
    // Provisional verdict while the shift can still be attended, checked before the absence rules
    // so that nobody is marked absent too early.
    if (day.not_started || day.is_mid_shift) {
        out.formula_steps.emplace_back("当日尚未到下班时间且暂无打卡，暂记未到岗（班后统一结算）");
        out.status = status::kMissingPunch;
        out.settlement_state = settlement::kInProgress;
    } else if (day.rule.absent_review_mode == "review") {
        out.anomaly_flags.emplace_back("no_attendance_evidence");
        out.anomaly_flags.emplace_back("suspected_absent");
        out.formula_steps.emplace_back(partly_excused
                                           ? "部分假勤未覆盖时段无出勤记录，按人工复核模式标记「疑似旷工待复核」"
                                           : "全天无出勤记录，按人工复核模式标记「疑似旷工待复核」");
        out.status = status::kAbsent;
        out.settlement_state = settlement::kPendingReview;
    } else {
        out.anomaly_flags.emplace_back("no_attendance_evidence");
        out.formula_steps.emplace_back(partly_excused ? "部分假勤未覆盖时段无出勤记录，按自动判定模式记为旷工"
                                                      : "全天无出勤记录，按自动判定模式记为旷工");
        out.status = status::kAbsent;
    }
}

void day_with_captures(const DayContext& day, const Coverage& coverage, const Measures& m,
                       std::int32_t approved_overtime, DailyResult& out) {
    const AttendanceRule& rule = day.rule;
    bool away_open = std::any_of(out.away_segments.begin(), out.away_segments.end(),
                                 [](const AwaySegment& s) { return s.is_ongoing; });
    // The order matters: an open away segment outranks on duty, and a day past its shift end shows
    // off duty even when the sign-out is missing.
    if (!out.first_in) out.presence_state = presence::kNotArrived;
    else if (away_open) out.presence_state = presence::kAwayOngoing;
    else if (!out.last_out && day.is_mid_shift) out.presence_state = presence::kOnDuty;
    else out.presence_state = presence::kOffDuty;
    out.settlement_state = running_or_settled(day);

    if (out.first_in) {
        if (out.late_minutes < 1) {
            out.formula_steps.push_back(cat("准时到岗：首次有效进入 ", format_local_time(*out.first_in)));
        } else {
            out.formula_steps.push_back(cat(
                "迟到判定：到岗 ", format_local_time(*out.first_in), " 晚于 ",
                format_local_time(m.expected_start + static_cast<std::int64_t>(rule.flexible_minutes) * 60), "（宽限 ",
                rule.grace_late_minutes, " 分），迟到 ", out.late_minutes, " 分 ", out.late_seconds % 60, " 秒（旷工线 ",
                rule.absent_after_minutes, " 分）"));
        }
    } else {
        out.anomaly_flags.emplace_back("missing_sign_in");
        out.formula_steps.emplace_back("缺少上班入口打卡记录");
    }

    if (out.last_out && out.early_leave_minutes >= 1) {
        out.formula_steps.push_back(cat("早退判定：末次有效离开 ", format_local_time(*out.last_out), " 早于下班 ",
                                        format_local_time(m.expected_end), "（宽限 ", rule.grace_early_minutes,
                                        " 分），早退 ", out.early_leave_minutes, " 分"));
    } else if (!out.last_out) {
        if (day.is_mid_shift) {
            out.formula_steps.emplace_back("当前处于班中（未到下班时间），暂不结算早退或下班缺卡");
        } else if (rule.require_sign_out) {
            out.anomaly_flags.emplace_back("missing_sign_out");
            out.formula_steps.emplace_back("已过下班时间但缺少有效签退记录，标记缺下班卡");
        }
    }

    // Set before the status checks return, so late, early and absent days keep their overtime too.
    // Approved and automatic overtime are not added together.
    out.overtime_minutes = std::max(approved_overtime, m.auto_overtime);

    // Runs before the missing-punch check: 120 minutes late at a threshold of 120 counts as
    // reaching it, even if the sign-out is missing as well.
    if (out.late_minutes >= rule.absent_after_minutes) {
        out.anomaly_flags.emplace_back("late");
        out.anomaly_flags.emplace_back("suspected_absent");
        if (rule.absent_review_mode == "review") {
            out.formula_steps.push_back(cat("迟到 ", out.late_minutes, " 分达到 ", rule.absent_after_minutes,
                                            " 分阈值，按复核模板标记「疑似旷工待人工复核」（不直接终判）"));
            out.status = status::kLate;
            out.settlement_state = settlement::kPendingReview;
        } else {
            out.formula_steps.push_back(cat("因迟到 ", out.late_minutes, " 分 ≥ ", rule.absent_after_minutes,
                                            " 分旷工线，按自动判定记为旷工"));
            out.status = status::kAbsent;
        }
        return;
    }
    // A missing capture outranks ordinary lateness: 30 minutes late without a required sign-out
    // becomes "missing_punch", with the late minutes kept but no "late" flag. During the shift a
    // missing sign-out is not held against the day.
    if (!out.first_in || (rule.require_sign_out && !out.last_out && !day.is_mid_shift)) {
        out.status = status::kMissingPunch;
        return;
    }
    if (out.late_minutes >= 1 && out.early_leave_minutes >= 1) {
        out.anomaly_flags.emplace_back("late");
        out.anomaly_flags.emplace_back("early_leave");
        out.status = status::kLateAndEarly;
        return;
    }
    if (out.late_minutes >= 1) {
        out.anomaly_flags.emplace_back("late");
        out.status = status::kLate;
        return;
    }
    if (out.early_leave_minutes >= 1) {
        out.anomaly_flags.emplace_back("early_leave");
        out.status = status::kEarlyLeave;
        return;
    }
    // The minimum work time is checked only on a finished day that no approved request touches.
    if (rule.min_work_minutes >= 1 && !day.is_mid_shift && coverage.covered.empty()) {
        // Both graces lower the minimum: 480 - (10 + 5) = 465. A base of 450 makes the day an
        // early leave, whereas a base of 480 cut to 450 by away time only gets the flag.
        std::int64_t limit = static_cast<std::int64_t>(rule.min_work_minutes) -
                             (static_cast<std::int64_t>(rule.grace_late_minutes) + rule.grace_early_minutes);
        if (m.base != 0 && m.base < limit) {
            out.anomaly_flags.emplace_back("insufficient_work_hours");
            out.status = status::kEarlyLeave;
            return;
        }
        if (out.work_minutes >= 1 && out.work_minutes < limit) out.anomaly_flags.emplace_back("insufficient_work_hours");
    }
    // Shorter overtime stays in the minutes without changing the status: 45 minutes leave the day
    // normal.
    out.status = out.overtime_minutes >= 60 ? status::kOvertime : status::kNormal;
}

}  // namespace

void decide_day(const DayContext& day, const Coverage& coverage, const std::vector<Span>& presence,
                std::int32_t approved_overtime_minutes, DailyResult& out) {
    Measures m;
    effective_window(day, coverage, m);
    // Rest days and fully excused days have no expected window to miss, so their late, early and
    // automatic overtime figures are not measured.
    if (out.punch_count >= 1 && !day.rule.is_rest_day && !coverage.fully_excused) lateness_and_leaving(day, m, out);
    work_minutes(day, presence, m, out);

    // A full excuse is tested first and so also wins on a rest day; the rest-day test comes before
    // the punch count, so a rest day without captures is not judged absent.
    if (coverage.fully_excused) fully_excused_day(coverage, approved_overtime_minutes, out);
    else if (day.rule.is_rest_day) rest_day(day, approved_overtime_minutes, out);
    else if (out.punch_count == 0) day_without_captures(day, coverage, out);
    else day_with_captures(day, coverage, m, approved_overtime_minutes, out);
}

}  // namespace tessaro::ta
