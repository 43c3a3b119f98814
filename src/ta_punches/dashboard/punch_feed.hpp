#pragma once
// The dashboard's feed of recent punches: the newest punches of the last seven days of the employees
// the caller may see, each run of repeated entry (or exit) punches of one employee and work date folded
// into one entry that shows when the run began and when it last repeated, the 14 newest entries shown.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace tessaro::ta {

// One punch of the feed's read (at most 180, newest first), its snapshot link already normalised.
struct FeedPunch {
    std::int64_t id = 0;
    std::int32_t user_id = 0;
    std::string username;
    std::string user_name;
    std::string department_name;
    std::string work_date;
    std::string punch_type;
    std::string source_type;
    std::string device_name;
    std::string verify_mode;
    std::string location_text;
    std::optional<float> confidence;
    std::string snapshot_url;
    std::string punched_time;  // local "HH:MM:SS"
    std::int64_t punched_epoch = 0;
};

// One folded run: its first punch's fields with the run's confidence and snapshot.
struct FeedEntry {
    FeedPunch first;
    std::string latest_time;
    std::int64_t latest_epoch = 0;
    std::int32_t folded_count = 0;
};

// The entries of the punches, newest last punch first (ties: the higher first id), at most 14.
std::vector<FeedEntry> fold_punch_feed(std::vector<FeedPunch> punches);

// The feed entry object; `avatar_data` is the employee's stored avatar or empty.
Json feed_entry_json(const FeedEntry& entry, const std::string& today, const std::string& avatar_data);

}  // namespace tessaro::ta
