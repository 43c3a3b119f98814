/*
 * Measures time away from the post and condenses it into the day's figures. A chain of exits
 * becomes a segment through returned_segment or open_segment, which pick the end of the measured
 * stretch and leave lunch, approved requests and the threshold to measure. summarize_away then
 * reads the segments collected in the result, so it has to run after these and the bounce counter
 * have been filled in. Raw seconds hold the plain span, net seconds what remains after the
 * deductions.
 */
#include "ta_punches/engine/away_segments.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/engine/text_build.hpp"

namespace tessaro::ta {

namespace {

struct NetTime {
    std::int64_t net = 0;
    std::string exempt_reason;
};

// Request types other than trip and leave get the general label. The sub type follows in brackets
// unless it is blank or merely repeats the label.
std::string exemption_label(const ApprovedExcuse& excuse) {
    std::string_view label = "已审批外出";
    if (excuse.request_type == "trip") label = "已审批出差";
    else if (excuse.request_type == "leave") label = "已审批请假";
    std::string_view sub = text::trim(excuse.sub_type);
    if (sub.empty() || sub == label) return std::string(label);
    return cat(label, " (", sub, ")");
}

// Away time of [x, y] that counts: less lunch, and less what approved requests cover. A stretch that
// the requests cover entirely is exempted instead, with the first covering request as the reason.
NetTime net_time(const DayContext& day, std::int64_t x, std::int64_t y) {
    // An empty or reversed stretch counts as nothing and carries no reason.
    if (x >= y) return {};
    std::int64_t net = std::max<std::int64_t>(0, (y - x) - lunch_overlap(day.lunch, x, y));
    if (day.excuses.empty() || net <= 0 || !day.policy.exempt_approved_field) return {net, {}};

    struct Piece {
        Span span;
        const ApprovedExcuse* excuse;
    };
    std::vector<Piece> pieces;
    for (const auto& excuse : day.excuses) {
        // Each request is cut to the stretch; one that misses it or only touches an end leaves no
        // length and is dropped.
        Span clipped{std::max(x, excuse.start_at), std::min(excuse.end_at, y)};
        if (clipped.from < clipped.to) pieces.push_back({clipped, &excuse});
    }
    if (pieces.empty()) return {net, {}};
    // Stable, so that among pieces with the same start the request listed first gives the reason.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece& a, const Piece& b) { return a.span.from < b.span.from; });
    std::string reason = exemption_label(*pieces.front().excuse);

    std::vector<Span> merged;
    for (const auto& p : pieces) {
        if (!merged.empty() && p.span.from <= merged.back().to)
            merged.back().to = std::max(merged.back().to, p.span.to);
        else
            merged.push_back(p.span);
    }
    // Lunch is taken off each gap on its own, so lunch inside a covered part is not deducted
    // again. Away from 10:00 to 14:00, with lunch from 12:00 to 13:30 and a request from 11:00 to
    // 13:00, leaves 60 minutes before the request and 30 after it, 90 in all.
    auto counted = [&](std::int64_t from, std::int64_t to) {
        return std::max<std::int64_t>(0, (to - from) - lunch_overlap(day.lunch, from, to));
    };
    std::int64_t uncovered = 0;
    std::int64_t cur = x;
    for (const auto& m : merged) {
        if (cur < m.from) uncovered += counted(cur, m.from);
        cur = std::max(cur, m.to);
    }
    if (cur < y) uncovered += counted(cur, y);
    // A single counted second outside the requests cancels the exemption. A gap that lies wholly
    // in lunch counts 0 and does not.
    if (uncovered > 0) return {uncovered, {}};
    return {0, std::move(reason)};
}

// Sets duration, exemption and the abnormal flag of a segment measured over [x, y].
void measure(const DayContext& day, AwaySegment& seg, std::int64_t x, std::int64_t y) {
    seg.lunch_deducted_seconds = x < y ? lunch_overlap(day.lunch, x, y) : 0;
    NetTime n = net_time(day, x, y);
    // Net zero with lunch deducted and no request reason means that lunch took up the whole
    // stretch, which exempts it too. An empty stretch has no lunch seconds and stays unexempted.
    if (n.net == 0 && n.exempt_reason.empty() && seg.lunch_deducted_seconds >= 1)
        n.exempt_reason = cat("午休时段（", format_minute_of_day(day.policy.lunch_start_minute), "–",
                              format_minute_of_day(day.policy.lunch_end_minute), "）");
    seg.net_seconds = n.net;
    seg.duration_minutes = clamp_i32(n.net / 60);
    seg.exempt_reason = std::move(n.exempt_reason);
    // The exempted status set here is final: the callers choose a status only while exempt_reason
    // is empty.
    if (!seg.exempt_reason.empty()) {
        seg.status = away_status::kExempted;
        seg.is_abnormal = false;
        return;
    }
    // Minutes are compared after rounding down: with a threshold of 15, 899 seconds are 14 minutes
    // and short, 900 seconds are abnormal. With a threshold below 1 a single net second is
    // abnormal.
    bool is_short = day.policy.threshold_minutes < 1 ? n.net < 1 : seg.duration_minutes < day.policy.threshold_minutes;
    seg.is_abnormal = !is_short;
}

AwaySegment from_chain(const ExitChain& chain) {
    AwaySegment seg;
    seg.out_punch_id = chain.out_punch_id;
    seg.out_at = chain.out_at;
    seg.latest_out_at = chain.latest_out_at;
    seg.out_device_name = chain.out_device_name;
    seg.folded_out_count = chain.folded_out_count;
    return seg;
}

}  // namespace

AwaySegment returned_segment(const DayContext& day, const ExitChain& chain, std::int64_t in_punch_id,
                             std::int64_t return_at, const std::string& in_device_name) {
    AwaySegment seg = from_chain(chain);
    seg.in_punch_id = in_punch_id;
    seg.return_at = return_at;
    seg.in_device_name = in_device_name;
    // Raw time runs to the actual return even when the measured stretch stops at the shift's end.
    // Out at 17:50 and back at 18:20, with only the shift watched and its end at 18:00, gives 1800
    // raw and at most 600 net seconds.
    seg.raw_seconds = std::max<std::int64_t>(0, return_at - chain.out_at);
    // Away time after the shift's end does not count when only the shift is watched.
    std::int64_t end = day.policy.only_during_shift && return_at >= day.shift_end ? day.shift_end : return_at;
    measure(day, seg, chain.out_at, end);
    if (seg.exempt_reason.empty()) seg.status = seg.is_abnormal ? away_status::kAbnormal : away_status::kReturned;
    return seg;
}

AwaySegment open_segment(const DayContext& day, const ExitChain& chain) {
    AwaySegment seg = from_chain(chain);
    seg.is_ongoing = true;
    // Measures up to now but not past the shift's end; the outer max keeps the span from turning
    // negative when the exit lies after that point.
    std::int64_t end = std::max(chain.out_at, std::min(day.now, day.shift_end));
    seg.raw_seconds = end - chain.out_at;
    measure(day, seg, chain.out_at, end);
    if (seg.exempt_reason.empty()) seg.status = away_status::kOngoing;
    return seg;
}

// Lines and the anomaly flag are appended, so a second call on the same result would repeat them.
AwaySummary summarize_away(const DayContext& day, DailyResult& out) {
    const AwayPolicy& policy = day.policy;
    AwaySummary summary;
    std::int32_t count = 0;
    std::int32_t abnormal = 0;
    std::int64_t net_total = 0;
    std::int64_t ongoing_minutes = 0;
    for (const auto& seg : out.away_segments) {
        bool exempted = !seg.exempt_reason.empty();
        bool long_enough = policy.min_record_minutes >= 1
                               ? seg.net_seconds >= static_cast<std::int64_t>(policy.min_record_minutes) * 60
                               : seg.net_seconds >= 1;
        // Exempted segments count whatever their length. Others must reach the minimum, yet
        // shorter ones still add to the net total: with a minimum of 5, a segment of 240 seconds
        // is not counted but adds its 240 seconds.
        if (exempted || long_enough) ++count;
        if (!exempted) net_total += seg.net_seconds;
        if (seg.is_abnormal) ++abnormal;
        if (seg.is_ongoing) {
            ongoing_minutes += seg.duration_minutes;
            std::string lunch = seg.lunch_deducted_seconds >= 1
                                    ? cat("，已扣午休 ", seg.lunch_deducted_seconds / 60, " 分")
                                    : std::string();
            out.formula_steps.push_back(cat("当前在岗状态：班内暂离未归（自 ", format_local_time(seg.out_at),
                                            " 离开后尚无入口返岗记录；总跨度 ", seg.raw_seconds / 60, " 分", lunch,
                                            " → 净离岗 ", seg.net_seconds / 60, " 分 ", seg.net_seconds % 60,
                                            " 秒）"));
        }
    }
    out.away_count = count;
    out.away_net_seconds = net_total;
    out.away_abnormal_count = abnormal;
    out.ongoing_away_minutes = clamp_i32(ongoing_minutes);
    // Seconds are summed before dividing, so two segments of 90 seconds give 3 minutes, not 2.
    out.away_minutes = clamp_i32(net_total / 60);
    // A daily threshold below 1 turns the cumulative check off.
    summary.cumulative_abnormal = policy.daily_threshold_minutes >= 1 && out.away_minutes >= policy.daily_threshold_minutes;
    out.away_abnormal = abnormal >= 1 || summary.cumulative_abnormal;

    // Minutes alone are enough for the line, since segments too short to be counted can still add
    // up.
    if (out.away_minutes >= 1 || out.away_count >= 1) {
        std::string lunch = policy.exclude_lunch_break
                                ? cat("，已扣除午休 ", format_minute_of_day(policy.lunch_start_minute), "–",
                                      format_minute_of_day(policy.lunch_end_minute))
                                : std::string();
        std::string alarm;
        if (out.away_abnormal) {
            std::string daily = policy.daily_threshold_minutes >= 1
                                    ? cat(" / 累计阈值 ", policy.daily_threshold_minutes, " 分")
                                    : std::string();
            alarm = cat("，触发离岗异常（单次阈值 ", policy.threshold_minutes, " 分", daily, "）");
        }
        out.formula_steps.push_back(cat("班内离岗统计：有效离岗 ", out.away_count, " 段，累计净离岗 ", out.away_minutes,
                                        " 分（", out.away_net_seconds, " 秒）", lunch, alarm));
    }
    if (out.bounce_ignored_count >= 1)
        out.formula_steps.push_back(cat("短时折返去噪：忽略 ", out.bounce_ignored_count, " 次 <= ",
                                        policy.bounce_ignore_seconds, " 秒的短时折返（原始流水均已保留）"));
    if (out.away_abnormal) out.anomaly_flags.emplace_back("away_exceeded");
    return summary;
}

}  // namespace tessaro::ta
