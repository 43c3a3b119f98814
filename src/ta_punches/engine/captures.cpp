/*
 * Sorts a day's captures by time, marks those outside the capture window and gives the others a
 * meaning. If none inside the window is an entry or exit, the first and last stand for arrival and
 * sign-out; otherwise DirectionalWalk reads them in time order as a small state machine. Its state
 * is whether the employee has arrived and whether an exit is still unanswered. After arrival an
 * exit is judged only when a later entry or the end of the captures settles it, so finish must
 * follow the last capture.
 */
#include "ta_punches/engine/captures.hpp"

#include <algorithm>
#include <optional>

#include "ta_punches/engine/away_segments.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/engine/text_build.hpp"

namespace tessaro::ta {

namespace {

namespace d = disposition;

// The sorted events, each with its capture window verdict; returns the indexes inside the window.
std::vector<std::size_t> events_in_window(const DayContext& day, std::span<const EnginePunch> punches,
                                          DailyResult& out) {
    // Pointers are sorted, so the caller's punches are neither copied nor reordered. Equal times
    // fall back to the id, which fixes their order.
    std::vector<const EnginePunch*> sorted;
    sorted.reserve(punches.size());
    for (const auto& p : punches) sorted.push_back(&p);
    std::sort(sorted.begin(), sorted.end(), [](const EnginePunch* a, const EnginePunch* b) {
        return a->ts != b->ts ? a->ts < b->ts : a->id < b->id;
    });

    const AttendanceRule& rule = day.rule;
    // A side of the window without a configured minute stays open.
    std::optional<std::int64_t> window_start, window_end;
    if (rule.capture_start_minute) window_start = local_minute_to_epoch(day.work_date, *rule.capture_start_minute);
    if (rule.capture_end_minute) {
        std::int64_t end = *rule.capture_end_minute;
        // A night shift's window may end on the next day, before its start's clock time.
        if (rule.crosses_midnight && rule.capture_start_minute && end <= *rule.capture_start_minute) end += 1440;
        // The end may lie past minute 1440 here: start 1200 (20:00) and end 600 (10:00) give 600 +
        // 1440 = 2040, which is 10:00 on the next day.
        window_end = local_minute_to_epoch_wide(day.work_date, end);
    }

    std::vector<std::size_t> inside;
    out.events.reserve(sorted.size());
    for (const EnginePunch* p : sorted) {
        EngineEvent ev;
        ev.id = p->id;
        ev.ts = p->ts;
        ev.local_time = format_local_time(p->ts);
        ev.punch_type = p->punch_type;
        ev.source_type = p->source_type;
        ev.device_name = p->device_name;
        ev.snapshot_url = p->snapshot_url;
        ev.confidence = p->confidence;
        // A capture exactly on either bound is still inside.
        if ((window_start && p->ts < *window_start) || (window_end && p->ts > *window_end)) {
            ev.disposition = d::kOutOfWindow;
            ev.reason = "超出班次有效采集窗口，已排除";
        } else {
            // The event is appended below, so the current size is the index it will get. Captures
            // outside the window keep their event but take no part in the classification.
            inside.push_back(out.events.size());
        }
        out.events.push_back(std::move(ev));
    }
    out.punch_count = clamp_i32(static_cast<std::int64_t>(inside.size()));
    return inside;
}

void set(EngineEvent& ev, std::string_view disposition, std::string reason) {
    ev.disposition = disposition;
    ev.reason = std::move(reason);
}

// Captures without direction: the first is the arrival, the last the sign-out (unless the shift is
// still running and it came before the early-leave cutoff), the ones between are duplicates.
void classify_without_direction(const DayContext& day, const std::vector<std::size_t>& inside, DailyResult& out,
                                std::vector<Span>& presence) {
    // There must be at least one index, since front() is read at once. A lone capture becomes an
    // arrival without a sign-out.
    std::size_t n = inside.size();
    EngineEvent& first = out.events[inside.front()];
    set(first, d::kAcceptedAmbiguous, "非定向打卡首条记为到岗");
    out.first_in = first.ts;
    out.first_in_source = first.source_type;
    if (n >= 2) {
        EngineEvent& last = out.events[inside.back()];
        if (last.ts < day.early_cutoff && day.is_mid_shift) {
            set(last, d::kFoldedDuplicateIn, "班中非定向记录，未到下班时间暂不结算签退");
        } else {
            set(last, d::kAcceptedAmbiguous, "非定向打卡末条记为签退");
            out.last_out = last.ts;
            out.last_out_source = last.source_type;
            // Captures of the same second leave no stretch to record.
            if (first.ts < last.ts) presence.push_back({first.ts, last.ts});
        }
        for (std::size_t i = 1; i + 1 < n; ++i) set(out.events[inside[i]], d::kFoldedDuplicateIn, "中间非定向重复打卡");
        // Only the captures between first and last are counted: four captures give 2.
        out.folded_event_count = clamp_i32(static_cast<std::int64_t>(n) - 2);
    }
}

// After arrival an empty chain_ means at the post, a set one means away since its first exit.
// Before arrival chain_ merely gathers exits that no entry preceded. Nothing may be added to the
// events during the walk, because its methods hold references into that vector.
class DirectionalWalk {
public:
    DirectionalWalk(const DayContext& day, DailyResult& out, std::vector<Span>& presence)
        : day_(day), out_(out), presence_(presence) {}

    void capture(std::size_t index) {
        EngineEvent& c = out_.events[index];
        if (c.punch_type == "out") exit_capture(index, c);
        else if (c.punch_type == "in") entry_capture(c);
        else other_capture(c);
    }

    // Settles an exit that no entry followed. If there is none, the last stay has no known end, so
    // neither a sign-out nor a presence span is added.
    void finish() {
        if (!chain_) return;
        EngineEvent& exit = out_.events[chain_->event];
        if (arrived_) {
            record_presence(chain_->out_at);
            // The chain's first exit decides, not the latest. With the shift ending at 18:00 and
            // 10 minutes of grace the cutoff is 17:50: at 17:55, an exit at 17:52 is the sign-out,
            // while one at 15:00 is an absence still running.
            if (!day_.is_mid_shift || chain_->out_at >= day_.early_cutoff) {
                std::string folded = chain_->folded_out_count >= 1
                                         ? cat("（已忽略后续 ", chain_->folded_out_count, " 次重复抓拍至 ",
                                               format_local_time(chain_->latest_out_at), "）")
                                         : std::string();
                set(exit, d::kAcceptedSignOut, cat("有效下班签退起点", folded));
                out_.last_out = chain_->out_at;
                out_.last_out_source = chain_->source_type;
            } else {
                set(exit, d::kAcceptedAwayOut,
                    cat("班中暂离起点（最新抓拍 ", format_local_time(chain_->latest_out_at), "，折叠 ",
                        chain_->folded_out_count, " 次；未到下班时间不提前结算早退）"));
                // The dispositions are set whatever the policy says; only the segment needs it to
                // be enabled.
                if (day_.policy.enabled) out_.away_segments.push_back(open_segment(day_, *chain_));
            }
        } else if (!day_.is_mid_shift) {
            // Only exit captures: the first exit stands for the sign-out once the shift is over.
            out_.last_out = chain_->out_at;
            out_.last_out_source = chain_->source_type;
        }
        out_.latest_exit_capture_time = chain_->latest_out_at;
    }

private:
    void open_chain(std::size_t index, const EngineEvent& c) {
        // out_at stays at this first exit for the chain's whole life; folding moves only
        // latest_out_at.
        chain_ = ExitChain{index, c.id, c.ts, c.ts, 0, c.device_name, c.source_type};
    }

    void fold_into_chain(EngineEvent& c, std::string_view template_start) {
        set(c, d::kFoldedDuplicateOut, cat(template_start, format_local_time(chain_->out_at), "）"));
        ++chain_->folded_out_count;
        ++out_.folded_event_count;
        chain_->latest_out_at = c.ts;
    }

    void exit_capture(std::size_t index, EngineEvent& c) {
        // An exit before any arrival gets its verdict at once, because neither arrive nor finish
        // revises it later.
        if (!arrived_ && !chain_) {
            set(c, d::kOrphanOut, "无前置入口记录的离开事件，不臆测为到岗");
            open_chain(index, c);
        } else if (!arrived_) {
            fold_into_chain(c, "无前置入口记录的连续离开重复抓拍，已折叠（首条 ");
        } else if (!chain_) {
            open_chain(index, c);  // its disposition is decided when the chain ends
        } else {
            fold_into_chain(c, "连续同向离开重复抓拍，已折叠（保留首次离开起点 ");
        }
    }

    void arrive(const EngineEvent& c) {
        out_.first_in = c.ts;
        out_.first_in_source = c.source_type;
        arrived_ = true;
        present_since_ = c.ts;
        // Exits seen before the arrival keep their evidence but end nothing: they neither start an
        // away from a post not yet taken nor stand for the day's sign-out.
        chain_.reset();
    }

    void entry_capture(EngineEvent& c) {
        if (!arrived_) {
            set(c, d::kAcceptedIn, "首次有效入口到岗");
            arrive(c);
            return;
        }
        if (!chain_) {
            set(c, d::kFoldedDuplicateIn, "已在岗状态下重复入口抓拍，已折叠");
            ++out_.folded_event_count;
            return;
        }
        EngineEvent& exit = out_.events[chain_->event];
        // The gap runs from the chain's first exit. With a limit of 30, exits at 10:00:00 and
        // 10:00:25 and an entry at 10:00:40 make a gap of 40 and a real absence, although the last
        // exit was only 15 seconds before.
        std::int64_t gap = c.ts - chain_->out_at;
        std::string exit_time = format_local_time(chain_->out_at);
        const std::int32_t bounce = day_.policy.bounce_ignore_seconds;
        // For a bounce present_since_ is left as it is, so the presence runs on through it. A
        // limit below 1 turns this off.
        if (bounce >= 1 && gap <= bounce) {
            ++out_.bounce_ignored_count;
            set(exit, d::kIgnoredBounce,
                cat("短时折返（", gap, " 秒内返岗 <= ", bounce, " 秒阈值），保留证据不计离岗"));
            set(c, d::kIgnoredBounce, cat("与 ", exit_time, " 离开构成 ", gap, " 秒短时折返，不计离岗"));
            chain_.reset();
            return;
        }
        // The stay must be recorded before present_since_ moves on. In at 9:00, out at 10:00 and
        // back at 10:20 stores 9:00 to 10:00 and begins a new stay at 10:20.
        record_presence(chain_->out_at);
        present_since_ = c.ts;
        std::string folded =
            chain_->folded_out_count >= 1 ? cat("，期间折叠 ", chain_->folded_out_count, " 次重复出") : std::string();
        set(exit, d::kAcceptedAwayOut, cat("有效外出起点（至 ", c.local_time, " 返岗", folded, "）"));
        set(c, d::kAcceptedReturnIn, cat("外出返岗（距 ", exit_time, " 外出共 ", gap, " 秒）"));
        // When only the shift is watched, an exit at or after its end yields no segment, though
        // both events keep their dispositions.
        if (day_.policy.enabled && (!day_.policy.only_during_shift || chain_->out_at < day_.shift_end))
            out_.away_segments.push_back(returned_segment(day_, *chain_, c.id, c.ts, c.device_name));
        // The chain is cleared last, since the texts and the segment above read it.
        chain_.reset();
    }

    // A field or undirected capture can stand for the arrival. After that it only leaves evidence
    // and changes neither chain_ nor the presence.
    void other_capture(EngineEvent& c) {
        bool field = c.punch_type == "field";
        if (!arrived_) {
            set(c, d::kAcceptedField, field ? "首次外勤打卡到岗" : "首次非定向打卡到岗");
            arrive(c);
        } else if (!chain_) {
            set(c, d::kAcceptedField,
                field ? "班中外勤留痕打卡（保留证据，不改变门禁在岗状态）" : "班中非定向辅助打卡（保留证据）");
        } else {
            set(c, d::kAcceptedField,
                field ? "外勤打卡留痕（外出期间记录，不视作返回公司工位，不中断当前离岗状态）"
                      : "非定向辅助打卡（外出期间记录，不视作门禁返岗）");
        }
    }

    void record_presence(std::int64_t until) {
        // Drops empty stretches, such as an entry and exit in the same second.
        if (present_since_ < until) presence_.push_back({present_since_, until});
    }

    const DayContext& day_;
    DailyResult& out_;
    std::vector<Span>& presence_;
    bool arrived_ = false;
    // Start of the current stay; it has a meaning only once arrived_ is true.
    std::int64_t present_since_ = 0;
    std::optional<ExitChain> chain_;
};

}  // namespace

std::vector<Span> classify_captures(const DayContext& day, std::span<const EnginePunch> punches, DailyResult& out) {
    std::vector<Span> presence;
    std::vector<std::size_t> inside = events_in_window(day, punches, out);
    if (inside.empty()) return presence;

    // One entry or exit inside the window is enough to have the whole day read by direction.
    bool directional = std::any_of(inside.begin(), inside.end(), [&](std::size_t i) {
        const std::string& t = out.events[i].punch_type;
        return t == "in" || t == "out";
    });
    if (!directional) {
        classify_without_direction(day, inside, out, presence);
        return presence;
    }
    DirectionalWalk walk(day, out, presence);
    // The indexes are in time order, on which the gaps and presence spans of the walk rely.
    for (std::size_t i : inside) walk.capture(i);
    walk.finish();
    return presence;
}

}  // namespace tessaro::ta
