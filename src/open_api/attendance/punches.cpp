/*
 * Turns a pushed punch item into a ta::NewPunch and hands it to ta::record_punch. Both routes go
 * through record_open_punch, which settles the employee, time, extra data and terminal first, so a
 * failure in any of them returns before the intake is called. The terminal's facts then feed the
 * direction and the source. The single route passes a failure up as its own answer, while the
 * batch turns it into a result entry and goes on with the next item.
 */
#include "open_api/attendance/punches.hpp"

#include <tuple>

#include "core/text.hpp"
#include "open_api/reference_resolvers.hpp"
#include "open_api/value_helpers.hpp"
#include "ta_punches/engine/punch_display.hpp"
#include "open_api/attendance/open_values.hpp"
#include "ta_punches/intake/punch_intake.hpp"

namespace tessaro::open_api::attendance {

namespace {

// The organisation is part of the match, so a code registered under another organisation finds
// nothing. The four columns must keep the order of the types given to query_opt in settle_device.
constexpr std::string_view kDeviceByCode =
    "SELECT id, name, direction, device_type FROM attendance_native.devices WHERE org_num=$1::int4 AND "
    "device_code=$2 LIMIT 1";

// The refusal text in push_open_punches_batch_body spells out 1–500 itself, so a new limit has to
// be changed there too.
constexpr std::size_t kMaxBatchItems = 500;
constexpr std::string_view kFallbackDeviceName = "Open API 接入";

// A reference made of spaces counts as not given, the same as an absent one.
bool blank(const std::optional<std::string>& s) { return !s || text::trim(*s).empty(); }

// The initial values describe a punch with no known terminal: no id, an empty kind, and "both",
// which open_punch_direction does not take as a direction.
struct DeviceFacts {
    std::optional<std::int64_t> id;
    std::string name;
    std::string direction = "both";
    std::string kind;
};

// Fails when the query fails, not when the terminal is unknown. A name sent with the item wins
// over the stored name, the stored name is used otherwise, and without a row the code or the
// fallback name fills in.
OpenResult<DeviceFacts> settle_device(const db::DbPool& pool, std::int32_t org_num, const OpenPunchItem& item) {
    DeviceFacts d;
    bool named = !text::trim(item.device_name).empty();
    if (!blank(item.device_code)) {
        std::string code = text::trimmed(*item.device_code);
        TRY(auto row, open_db(pool.query_opt<std::int64_t, std::string, std::string, std::string>(kDeviceByCode,
                                                                                                   org_num, code)));
        if (row) {
            auto& [id, name, direction, kind] = *row;
            d.id = id;
            d.name = named ? item.device_name : name;
            d.direction = direction;
            d.kind = kind;
            return d;
        }
        // An unknown code is kept as the visible name, so the punch still shows where it came
        // from. With id and kind unset, open_punch_source ends at "open_api" unless the item sent
        // a listed word.
        d.name = named ? item.device_name : code;
        return d;
    }
    d.name = named ? item.device_name : std::string(kFallbackDeviceName);
    return d;
}

// A newly stored punch has its signback built from its display facts; for other dispositions the
// display kept from earlier is answered.
Json outcome_signback(const ta::PunchOutcome& o) {
    return o.disposition == ta::PunchDisposition::stored ? ta::punch_display_json(o.display) : o.earlier_display;
}

}  // namespace

std::string open_punch_direction(std::string_view punch_type, std::string_view device_direction) {
    // An explicit word beats the terminal: " Enter " becomes "in" even at an "out" terminal. The
    // default "auto" matches no word here, so an "in" terminal gives "in" and a "both" terminal
    // gives "auto".
    std::string t = text::to_lower_ascii(text::trim(punch_type));
    if (t == "in" || t == "enter") return "in";
    if (t == "out" || t == "exit") return "out";
    if (t == "field") return "field";
    if (device_direction == "in" || device_direction == "out") return std::string(device_direction);
    return "auto";
}

std::string open_punch_source(std::string_view source_type, std::string_view device_kind) {
    // The match is exact, without trimming or lower-casing, so "WeCom" falls through to the
    // terminal's kind. A sent "open_api" is not in the list either and gives way to a known kind.
    for (std::string_view word : {"oa", "wecom", "feishu", "mobile", "dingtalk", "hikvision", "k230_edge",
                                  "camera_rtsp", "visual_terminal"})
        if (source_type == word) return std::string(word);
    if (!device_kind.empty()) return std::string(device_kind);
    return "open_api";
}

OpenResult<ta::PunchOutcome> record_open_punch(const db::DbPool& pool, std::int32_t org_num,
                                               std::int32_t acting_user_id, const OpenPunchItem& item) {
    // An item that names nobody is the acting employee's own punch; a user_id of 0 or below still names
    // somebody (and so finds nobody).
    std::int32_t user_id = acting_user_id;
    if (item.user_id || !blank(item.external_id) || !blank(item.employee_no) || !blank(item.card_no) ||
        !blank(item.username)) {
        // The references go in by position, so their order must follow the members of UserRef.
        TRY(user_id, resolve_user_ref(pool, org_num,
                                      UserRef{item.user_id, item.external_id, item.employee_no, item.card_no,
                                              item.username, std::nullopt}));
    }
    TRY(std::optional<std::int64_t> punched_at, parse_flexible_timestamp(item.punched_at));
    TRY_DO(validate_extra_json(item.extra_json));
    TRY(DeviceFacts device, settle_device(pool, org_num, item));

    ta::NewPunch punch;
    punch.org_num = org_num;
    punch.user_id = user_id;
    punch.punched_at = punched_at;
    punch.punch_type = open_punch_direction(item.punch_type, device.direction);
    punch.source_type = open_punch_source(item.source_type, device.kind);
    // Stays empty for an item without a code or with an unknown one; the name is then the only
    // trace of the terminal.
    punch.device_id = device.id;
    punch.device_name = device.name;
    punch.verify_mode = item.verify_mode;
    punch.confidence = item.confidence;
    punch.temperature = item.temperature;
    punch.location_text = item.location_text;
    punch.external_event_id = item.external_event_id;
    punch.note = item.note;
    punch.auto_confirm_user_signback = item.auto_confirm_user_signback;
    auto outcome = ta::record_punch(pool, punch, item.snapshot_url, item.extra_json);
    // The intake has its own error type, which is translated here so that both routes return an
    // OpenFailure.
    if (!outcome) return std::unexpected(attendance_failure(outcome.error()));
    return std::move(outcome).value();
}

OpenResult<OpenAnswer> push_open_punch(const OpenCall& call, OpenPunchItem item) {
    TRY(ta::PunchOutcome outcome, record_open_punch(call.key.pool, call.key.org_num, call.key.identity.user_id, item));
    return OpenAnswer{200, ta::punch_outcome_json(outcome)};
}

OpenResult<OpenAnswer> push_open_punches_batch_body(const OpenCall& call, OpenBatchPunchesInput input) {
    if (input.items.empty() || input.items.size() > kMaxBatchItems)
        return std::unexpected(OpenFailure{400, "INVALID_PARAMS", "单批打卡回传条数须为 1–500 条"});
    std::int64_t succeeded = 0, replayed = 0, failed = 0;
    Json results = Json::array();
    // The array inside the Json value is reached directly to reserve room once, since the number
    // of results equals the number of items.
    results.get_ref<Json::array_t&>().reserve(input.items.size());
    for (std::size_t i = 0; i < input.items.size(); ++i) {
        const OpenPunchItem& item = input.items[i];
        // The items run in request order, so an earlier item is already recorded when a later one
        // with the same event id reaches the intake.
        auto outcome = record_open_punch(call.key.pool, call.key.org_num, call.key.identity.user_id, item);
        if (!outcome) {
            ++failed;
            results.push_back(Json{{"code", outcome.error().code},
                                   {"error", outcome.error().message},
                                   {"external_event_id", item.external_event_id},
                                   {"index", i},
                                   {"ok", false}});
            continue;
        }
        bool replay = outcome->disposition == ta::PunchDisposition::replayed_event;
        // A replay counts as a success as well: one new punch, one replay and one refused item
        // give succeeded 2, idempotent_replayed 1, failed 1 and ok false.
        ++succeeded;
        if (replay) ++replayed;
        results.push_back(Json{{"external_event_id", item.external_event_id},
                               {"idempotent_replay", replay},
                               {"index", i},
                               {"ok", true},
                               {"punch_id", outcome->punch_id},
                               {"receipt_no", outcome->receipt_no},
                               {"signback", outcome_signback(*outcome)},
                               {"work_date", outcome->work_date}});
    }
    // The status is 200 even when every item failed, so the caller has to read ok and the results.
    return OpenAnswer{200, Json{{"failed", failed},
                                {"idempotent_replayed", replayed},
                                {"ok", failed == 0},
                                {"results", std::move(results)},
                                {"succeeded", succeeded}}};
}

}  // namespace tessaro::open_api::attendance
