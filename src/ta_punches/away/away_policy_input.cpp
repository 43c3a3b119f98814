/*
 * Reads the JSON body of an away policy save and brings its values into the allowed ranges.
 * decode_json first fills a GivenPolicy, whose optionals keep absent keys apart from given ones,
 * then refuses nulls and fills the gaps with the defaults of AwayPolicy. The result is still as
 * the caller sent it, so normalize_away_policy_input has to run before it is stored.
 */
#include "ta_punches/away/away_policy_input.hpp"

#include <algorithm>
#include <cstdint>

#include "core/text.hpp"

namespace tessaro::ta {

namespace {

// The keys as given, before the defaults apply.
struct GivenPolicy {
    std::optional<bool> enabled;
    std::optional<std::int32_t> threshold_minutes;
    std::optional<std::int32_t> min_record_minutes;
    std::optional<std::int32_t> bounce_ignore_seconds;
    std::optional<std::int32_t> daily_threshold_minutes;
    std::optional<bool> exclude_lunch_break;
    std::optional<std::int32_t> lunch_start_minute;
    std::optional<std::int32_t> lunch_end_minute;
    std::optional<bool> only_during_shift;
    std::optional<bool> exempt_approved_field;
    std::optional<bool> deduct_from_work_minutes;
    std::optional<std::string> work_hours_mode;
    std::optional<bool> notify_dingtalk;
    std::optional<std::vector<std::int32_t>> notify_admin_user_ids;
    // refuse_null walks this list through fields(), so a member left out of it would escape the
    // null check.
    TESSARO_FIELDS(GivenPolicy, enabled, threshold_minutes, min_record_minutes, bounce_ignore_seconds,
                   daily_threshold_minutes, exclude_lunch_break, lunch_start_minute, lunch_end_minute,
                   only_during_shift, exempt_approved_field, deduct_from_work_minutes, work_hours_mode,
                   notify_dingtalk, notify_admin_user_ids)
};

constexpr std::size_t kMaxRecipients = 50;

// A null given for a field is a value of the wrong type, not an absent key (positionally too).
bool refuse_null(const Json& j, json_decode::DecodeError& err) {
    // Returns false so that a caller can record the error and give up in one expression.
    auto refuse = [&](std::string path) {
        err.path = std::move(path);
        err.message = "invalid type: null, expected a value";
        return false;
    };
    if (j.is_object()) {
        // Once ok is false the remaining names are skipped, so the error names the first null in
        // the order of the field list, not of the body. A null under an unknown key is not looked
        // at.
        bool ok = true;
        std::apply(
            [&](const auto&... f) {
                auto one = [&](std::string_view name) {
                    auto it = j.find(name);
                    if (ok && it != j.end() && it->is_null()) ok = refuse(std::string(name));
                };
                (one(f.name), ...);
            },
            GivenPolicy::fields());
        return ok;
    }
    // For a body given as an array the path is the position: a null in fourth place is reported as
    // "[3]".
    if (j.is_array())
        for (std::size_t i = 0; i < j.size(); ++i)
            if (j[i].is_null()) return refuse("[" + std::to_string(i) + "]");
    return true;
}

// The lower bound is fixed at 0, so high must not be negative: std::clamp is undefined when its
// bounds are reversed.
std::int32_t clamp_to(std::int32_t v, std::int32_t high) { return std::clamp(v, 0, high); }

}  // namespace

bool SaveAwayPolicyInput::decode_json(const Json& j, SaveAwayPolicyInput& out, json_decode::DecodeError& err) {
    GivenPolicy given;
    if (!json_decode::decode(j, given, err)) return false;
    // Needs the raw JSON, because an empty optional in given cannot tell a null from an absent
    // key. Both checks come before the first write to out, so a refused body leaves it as it was.
    if (!refuse_null(j, err)) return false;
    // A default-constructed policy is the single source of the defaults, so they are not repeated
    // here.
    const AwayPolicy d;
    AwayPolicy& p = out.policy;
    p.enabled = given.enabled.value_or(d.enabled);
    p.threshold_minutes = given.threshold_minutes.value_or(d.threshold_minutes);
    p.min_record_minutes = given.min_record_minutes.value_or(d.min_record_minutes);
    p.bounce_ignore_seconds = given.bounce_ignore_seconds.value_or(d.bounce_ignore_seconds);
    p.daily_threshold_minutes = given.daily_threshold_minutes.value_or(d.daily_threshold_minutes);
    p.exclude_lunch_break = given.exclude_lunch_break.value_or(d.exclude_lunch_break);
    p.lunch_start_minute = given.lunch_start_minute.value_or(d.lunch_start_minute);
    p.lunch_end_minute = given.lunch_end_minute.value_or(d.lunch_end_minute);
    p.only_during_shift = given.only_during_shift.value_or(d.only_during_shift);
    p.exempt_approved_field = given.exempt_approved_field.value_or(d.exempt_approved_field);
    p.deduct_from_work_minutes = given.deduct_from_work_minutes.value_or(d.deduct_from_work_minutes);
    p.work_hours_mode = given.work_hours_mode.value_or(d.work_hours_mode);
    p.notify_dingtalk = given.notify_dingtalk.value_or(d.notify_dingtalk);
    p.notify_admin_user_ids = given.notify_admin_user_ids.value_or(d.notify_admin_user_ids);
    return true;
}

AwayPolicy normalize_away_policy_input(const SaveAwayPolicyInput& input) {
    AwayPolicy p = input.policy;
    // The list is rebuilt from the input, not from p, which has just been emptied. [7, 0, -3, 7]
    // becomes [7, 7].
    p.notify_admin_user_ids.clear();
    for (std::int32_t id : input.policy.notify_admin_user_ids) {
        if (id <= 0) continue;
        p.notify_admin_user_ids.push_back(id);
        // Only ids that were kept count towards the limit, so dropped ones do not use up places.
        if (p.notify_admin_user_ids.size() == kMaxRecipients) break;
    }
    // The view points into input, not into p, so it stays valid while p.work_hours_mode is
    // assigned.
    std::string_view mode = text::trim(input.policy.work_hours_mode);
    p.work_hours_mode = mode == "shift_minus_absence" || mode == "presence_sum" ? std::string(mode)
                                                                                : std::string(default_work_hours_mode());
    p.threshold_minutes = clamp_to(p.threshold_minutes, kMaxAwayMinutes);
    p.min_record_minutes = clamp_to(p.min_record_minutes, kMaxAwayMinutes);
    p.bounce_ignore_seconds = clamp_to(p.bounce_ignore_seconds, 600);
    p.daily_threshold_minutes = clamp_to(p.daily_threshold_minutes, 960);
    // 1439 is 23:59, the last minute of a day; 1500 becomes 1439 and -5 becomes 0.
    p.lunch_start_minute = clamp_to(p.lunch_start_minute, 1439);
    p.lunch_end_minute = clamp_to(p.lunch_end_minute, 1439);
    return p;
}

}  // namespace tessaro::ta
