/*
 * Turns a flat list of punches into the short dashboard feed and renders a feed entry as JSON.
 * Punches are grouped by employee and work date and each group is sorted by time, so that
 * neighbouring entry punches, or neighbouring exit punches, collapse into one entry. The entries
 * of all groups are then sorted newest first and cut to the limit. Nothing is kept between calls.
 */
#include "ta_punches/dashboard/punch_feed.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace tessaro::ta {

namespace {

constexpr std::size_t kMaxEntries = 14;

// Only entry and exit punches fold; a punch of another type gets an entry of its own and ends the
// run before it. In, in, out, in gives three entries, the first with a folded_count of 1.
bool folds_into(const FeedEntry& open, const FeedPunch& p) {
    return p.punch_type == open.first.punch_type && (p.punch_type == "in" || p.punch_type == "out");
}

void fold(FeedEntry& open, const FeedPunch& p) {
    open.latest_time = p.punched_time;
    open.latest_epoch = p.punched_epoch;
    // The entry keeps the run's highest confidence; a punch without one changes nothing.
    if (p.confidence && (!open.first.confidence || *p.confidence > *open.first.confidence))
        open.first.confidence = p.confidence;
    if (open.first.snapshot_url.empty()) open.first.snapshot_url = p.snapshot_url;
    ++open.folded_count;
}

}  // namespace

std::vector<FeedEntry> fold_punch_feed(std::vector<FeedPunch> punches) {
    std::map<std::pair<std::int32_t, std::string>, std::vector<FeedPunch>> groups;
    for (FeedPunch& p : punches) groups[{p.user_id, p.work_date}].push_back(std::move(p));

    std::vector<FeedEntry> entries;
    for (auto& [key, group] : groups) {
        std::sort(group.begin(), group.end(), [](const FeedPunch& a, const FeedPunch& b) {
            return a.punched_epoch != b.punched_epoch ? a.punched_epoch < b.punched_epoch : a.id < b.id;
        });
        std::optional<FeedEntry> open;
        for (FeedPunch& p : group) {
            if (open && folds_into(*open, p)) {
                fold(*open, p);
                continue;
            }
            if (open) entries.push_back(std::move(*open));
            FeedEntry e;
            // The time is read from p first, because the move below may leave its strings empty.
            e.latest_time = p.punched_time;
            e.latest_epoch = p.punched_epoch;
            e.first = std::move(p);
            open = std::move(e);
        }
        if (open) entries.push_back(std::move(*open));
    }
    std::sort(entries.begin(), entries.end(), [](const FeedEntry& a, const FeedEntry& b) {
        return a.latest_epoch != b.latest_epoch ? a.latest_epoch > b.latest_epoch : a.first.id > b.first.id;
    });
    // The cut must follow the sort, or it would drop entries by employee order instead of by age.
    if (entries.size() > kMaxEntries) entries.resize(kMaxEntries);
    return entries;
}

Json feed_entry_json(const FeedEntry& e, const std::string& today, const std::string& avatar_data) {
    const FeedPunch& p = e.first;
    Json confidence;
    // JSON has no NaN or infinity, so such a value is treated like a missing one.
    if (p.confidence && std::isfinite(*p.confidence)) confidence = static_cast<double>(*p.confidence);
    return Json{{"id", p.id},
                {"user_id", p.user_id},
                {"username", p.username},
                {"user_name", p.user_name},
                {"department_name", p.department_name},
                {"work_date", p.work_date},
                {"is_today", p.work_date == today},
                {"punch_type", p.punch_type},
                {"source_type", p.source_type},
                {"device_name", p.device_name},
                {"verify_mode", p.verify_mode},
                {"confidence", std::move(confidence)},
                {"snapshot_url", p.snapshot_url},
                {"avatar_data", avatar_data},
                {"location_text", p.location_text},
                {"first_time", p.punched_time},
                {"latest_time", e.latest_time},
                {"folded_count", e.folded_count}};
}

}  // namespace tessaro::ta
