/*
 * Pairs plain members, whose initialisers are the defaults, with an open_fields tuple that ties
 * each JSON key to a member pointer. The tuple also says whether a key is required and which other
 * keys fill the same member. Members are std::optional where the routes must tell "not sent" from
 * zero or empty text. The routes name these types as arguments of read_open_json, and the decoded
 * record is passed by value to the handler. The query record at the end uses the field macro
 * instead, because it is read by http::read_query.
 */
#pragma once
// The request records of the open attendance routes: punches, holidays, roster rows, attendance
// groups, shifts, terminal registration and heartbeat, and the holiday list's query. They only decode
// and default what another system sends (read by read_open_json, with the refusals of the request
// layer); every check of content is the routes' own work.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/http/record.hpp"
#include "core/json.hpp"
#include "open_api/open_record.hpp"

namespace tessaro::open_api::attendance {

// One pushed punch. No key is required: an empty object is an item with its defaults.
struct OpenPunchItem {
    // These five references may all stay empty: record_open_punch then uses the acting employee.
    // Blank text in the other four counts as absent, but a user_id that is present counts whatever
    // its value.
    std::optional<std::int32_t> user_id;
    std::optional<std::string> external_id;
    std::optional<std::string> employee_no;
    std::optional<std::string> card_no;
    std::optional<std::string> username;
    // Held as raw JSON because the form of the time is not fixed here; parse_flexible_timestamp
    // settles it when the punch is recorded.
    std::optional<Json> punched_at;
    // Not one of the words open_punch_direction knows, so an item that leaves it out takes the
    // terminal's "in" or "out" when there is one.
    std::string punch_type = "auto";
    // Not one of the channel words of open_punch_source, so this default yields to the kind of a
    // known terminal.
    std::string source_type = "open_api";
    // Looked up after trimming; blank text is treated as no code at all.
    std::optional<std::string> device_code;
    // Empty or blank means not sent, and settle_device then picks the name from the stored
    // terminal, the code or the fallback.
    std::string device_name;
    std::string verify_mode = "api";
    // Optional, as is the temperature, so that a missing reading is not taken for a measured 0.
    std::optional<float> confidence;
    std::optional<float> temperature;
    std::string location_text;
    std::string snapshot_url;
    // Echoed in every batch result, whether the item succeeded or failed, so the sender can match
    // answers to its own events.
    std::string external_event_id;
    std::string note;
    bool auto_confirm_user_signback = false;
    // Checked by validate_extra_json before the intake is called, so a refused value stops the
    // item.
    std::optional<Json> extra_json;

    static constexpr std::string_view record_name = "OpenPunchItem";
    static constexpr auto open_fields() {
        using T = OpenPunchItem;
        // The braces hold other keys for the same member: a sender may write "occurred_at" for
        // punched_at, "direction" for punch_type, "zone" for location_text or "event_id" for
        // external_event_id. A member added above needs an entry here to be filled.
        return std::tuple{open_field("user_id", &T::user_id),
                          open_field("external_id", &T::external_id),
                          open_field("employee_no", &T::employee_no),
                          open_field("card_no", &T::card_no),
                          open_field("username", &T::username),
                          open_field("punched_at", &T::punched_at, {"timestamp", "occurred_at"}),
                          open_field("punch_type", &T::punch_type, {"direction"}),
                          open_field("source_type", &T::source_type),
                          open_field("device_code", &T::device_code),
                          open_field("device_name", &T::device_name),
                          open_field("verify_mode", &T::verify_mode),
                          open_field("confidence", &T::confidence),
                          open_field("temperature", &T::temperature),
                          open_field("location_text", &T::location_text, {"zone"}),
                          open_field("snapshot_url", &T::snapshot_url),
                          open_field("external_event_id", &T::external_event_id, {"event_id"}),
                          open_field("note", &T::note),
                          open_field("auto_confirm_user_signback", &T::auto_confirm_user_signback),
                          open_field("extra_json", &T::extra_json)};
    }
};

struct OpenBatchPunchesInput {
    // Decoding sets no bound on the length; push_open_punches_batch_body refuses an empty list and
    // one of more than 500 items.
    std::vector<OpenPunchItem> items;
    static constexpr std::string_view record_name = "OpenBatchPunchesInput";
    static constexpr auto open_fields() {
        // The list is required, unlike the keys of its items, and may also come as "punches" or
        // "events".
        return std::tuple{required("items", &OpenBatchPunchesInput::items, {"punches", "events"})};
    }
};

// One day of the holiday list, with its date and name required and its type optional.
struct OpenHolidayItem {
    // Kept as the text that was sent, so a malformed date gets past the decoding and is left to
    // the route.
    std::string holiday_date;
    std::string name;
    // An item that gives just a date and a name is taken as a day off by this value, so any other
    // kind of day has to be named.
    std::string day_type = "holiday";
    std::optional<Json> extra_json;
    static constexpr std::string_view record_name = "OpenHolidayItem";
    static constexpr auto open_fields() {
        using T = OpenHolidayItem;
        return std::tuple{required("holiday_date", &T::holiday_date, {"date"}), required("name", &T::name),
                          open_field("day_type", &T::day_type), open_field("extra_json", &T::extra_json)};
    }
};

// The holiday list has no other key for its items.
struct BatchHolidaysInput {
    // Each element is decoded by the open_fields of OpenHolidayItem, so one without a date or a
    // name fails in decoding and not in the handler.
    std::vector<OpenHolidayItem> items;
    static constexpr std::string_view record_name = "BatchHolidaysInput";
    static constexpr auto open_fields() { return std::tuple{required("items", &BatchHolidaysInput::items)}; }
};

// One roster cell: an employee, a date, and either a shift or a rest day. The import checks the
// content row by row, so a bad date or unknown employee costs that row and not the batch.
struct OpenScheduleRow {
    // Unlike a punch, a row that names nobody has no fallback to the acting employee:
    // import_open_schedules_body hands these references to the resolver as they are.
    std::optional<std::int32_t> user_id;
    std::optional<std::string> external_id;
    std::optional<std::string> employee_no;
    std::optional<std::string> card_no;
    std::optional<std::string> username;
    // Text on purpose: the import trims it, requires YYYY-MM-DD and later compares it with today
    // as a string.
    std::string work_date;
    // Takes precedence over shift_code when it is a shift of the organisation; otherwise the code
    // is tried.
    std::optional<std::int64_t> shift_id;
    // Compared without regard to ASCII case. "OFF", "REST" and "休" are not looked up as shifts but
    // make the row a rest day.
    std::optional<std::string> shift_code;
    // When true, both shift references are ignored and the cell is written without a shift.
    bool is_rest_day = false;
    std::string note;
    std::optional<Json> extra_json;
    static constexpr std::string_view record_name = "OpenScheduleRow";
    static constexpr auto open_fields() {
        using T = OpenScheduleRow;
        // Only the date is required here. The employee may come under any of five keys, which this
        // tuple cannot express, so a missing one shows up when the row is resolved.
        return std::tuple{open_field("user_id", &T::user_id),         open_field("external_id", &T::external_id),
                          open_field("employee_no", &T::employee_no), open_field("card_no", &T::card_no),
                          open_field("username", &T::username),       required("work_date", &T::work_date, {"date"}),
                          open_field("shift_id", &T::shift_id),       open_field("shift_code", &T::shift_code),
                          open_field("is_rest_day", &T::is_rest_day), open_field("note", &T::note),
                          open_field("extra_json", &T::extra_json)};
    }
};

struct OpenBatchSchedulesInput {
    // The import accepts 1 to 1000 rows; the bound is checked there and not in decoding.
    std::vector<OpenScheduleRow> items;
    static constexpr std::string_view record_name = "OpenBatchSchedulesInput";
    static constexpr auto open_fields() {
        return std::tuple{required("items", &OpenBatchSchedulesInput::items, {"schedules", "rows"})};
    }
};

// An attendance group as another system describes it; a body with nothing but a name is complete.
// The same keys with the same defaults apply to whatever reader decodes this record.
struct OpenGroupInput {
    std::string name;
    std::string group_type = "fixed";
    // Id and code are two ways to name the same default shift. Both are optional, so a group can
    // be sent without one.
    std::optional<std::int64_t> default_shift_id;
    std::optional<std::string> default_shift_code;
    // The braces list five elements, not a size and a value; parentheses would mean something else
    // for a vector.
    std::vector<std::int32_t> workdays{1, 2, 3, 4, 5};
    std::vector<std::int32_t> department_ids;
    std::vector<std::int32_t> user_ids;
    std::vector<std::int64_t> device_ids;
    // The three punch channels start open, so a sender that wants one closed has to send false.
    bool allow_web_punch = true;
    bool allow_mobile_punch = true;
    bool allow_field_punch = true;
    bool require_signback = false;
    // A name and not an offset; a sender in another zone must send its own.
    std::string timezone = "Asia/Shanghai";
    bool enabled = true;
    std::optional<Json> extra_json;
    static constexpr std::string_view record_name = "OpenGroupInput";
    static constexpr auto open_fields() {
        using T = OpenGroupInput;
        return std::tuple{required("name", &T::name),
                          open_field("group_type", &T::group_type),
                          open_field("default_shift_id", &T::default_shift_id),
                          open_field("default_shift_code", &T::default_shift_code),
                          open_field("workdays", &T::workdays),
                          open_field("department_ids", &T::department_ids),
                          open_field("user_ids", &T::user_ids),
                          open_field("device_ids", &T::device_ids),
                          open_field("allow_web_punch", &T::allow_web_punch),
                          open_field("allow_mobile_punch", &T::allow_mobile_punch),
                          open_field("allow_field_punch", &T::allow_field_punch),
                          open_field("require_signback", &T::require_signback),
                          open_field("timezone", &T::timezone),
                          open_field("enabled", &T::enabled),
                          open_field("extra_json", &T::extra_json)};
    }
};

// The lateness grace defaults to 5 minutes here, not to the table's 10.
struct OpenShiftInput {
    std::string code;
    std::string name;
    std::string name_en;
    std::string color_token = "info";
    // The zeros of start and end merely initialise the members: both keys are required, so a
    // sender cannot end up with them by leaving the keys out.
    std::int32_t start_minute = 0;
    std::int32_t end_minute = 0;
    // Not worked out from the two times here: start_minute 1320 with end_minute 360 and no flag
    // still decodes as false.
    bool crosses_midnight = false;
    std::int32_t break_minutes = 60;
    std::int32_t grace_late_minutes = 5;
    std::int32_t grace_early_minutes = 5;
    std::int32_t absent_after_minutes = 120;
    std::int32_t flexible_minutes = 0;
    // 480 minutes are 8 hours; together with the 60 break minutes the defaults fit a span of 540
    // minutes.
    std::int32_t min_work_minutes = 480;
    bool require_sign_out = true;
    std::int32_t auto_overtime_after_minutes = 30;
    bool is_default = false;
    bool enabled = true;
    // Optional because 0 is a possible minute, so "no capture limit sent" needs a value of its
    // own.
    std::optional<std::int32_t> capture_start_minute;
    std::optional<std::int32_t> capture_end_minute;
    std::optional<Json> extra_json;
    static constexpr std::string_view record_name = "OpenShiftInput";
    static constexpr auto open_fields() {
        using T = OpenShiftInput;
        // Code, name, start and end are required; the rest fall back to the initialisers above.
        // Changing an initialiser therefore changes what existing senders get for keys they omit.
        return std::tuple{required("code", &T::code),
                          required("name", &T::name),
                          open_field("name_en", &T::name_en),
                          open_field("color_token", &T::color_token),
                          required("start_minute", &T::start_minute),
                          required("end_minute", &T::end_minute),
                          open_field("crosses_midnight", &T::crosses_midnight),
                          open_field("break_minutes", &T::break_minutes),
                          open_field("grace_late_minutes", &T::grace_late_minutes),
                          open_field("grace_early_minutes", &T::grace_early_minutes),
                          open_field("absent_after_minutes", &T::absent_after_minutes),
                          open_field("flexible_minutes", &T::flexible_minutes),
                          open_field("min_work_minutes", &T::min_work_minutes),
                          open_field("require_sign_out", &T::require_sign_out),
                          open_field("auto_overtime_after_minutes", &T::auto_overtime_after_minutes),
                          open_field("is_default", &T::is_default),
                          open_field("enabled", &T::enabled),
                          open_field("capture_start_minute", &T::capture_start_minute),
                          open_field("capture_end_minute", &T::capture_end_minute),
                          open_field("extra_json", &T::extra_json)};
    }
};

// A terminal's registration, for which a code and a name are enough.
struct OpenRegisterDeviceInput {
    // Punch items name their terminal by such a code, and settle_device trims the code it looks
    // up, so spaces around a stored one would keep it from matching.
    std::string device_code;
    std::string name;
    // The same word is in the channel list of open_punch_source, so it is a valid punch source as
    // well as a kind of terminal.
    std::string device_type = "visual_terminal";
    std::string protocol = "http_push";
    std::string location;
    // "both" leaves the direction open: open_punch_direction follows a terminal's "in" or "out"
    // but answers "auto" for this value.
    std::string direction = "both";
    std::string host;
    std::int32_t port = 80;
    std::string stream_url;
    std::string firmware_version;
    // 0.78 has no exact binary form, so the float differs slightly from the double 0.78; compare
    // it with float values.
    float npu_threshold = 0.78f;
    bool open_door_on_pass = false;
    bool signback_enabled = true;
    std::optional<Json> extra_json;
    static constexpr std::string_view record_name = "OpenRegisterDeviceInput";
    static constexpr auto open_fields() {
        using T = OpenRegisterDeviceInput;
        return std::tuple{required("device_code", &T::device_code),
                          required("name", &T::name),
                          open_field("device_type", &T::device_type),
                          open_field("protocol", &T::protocol),
                          open_field("location", &T::location),
                          open_field("direction", &T::direction),
                          open_field("host", &T::host),
                          open_field("port", &T::port),
                          open_field("stream_url", &T::stream_url),
                          open_field("firmware_version", &T::firmware_version),
                          open_field("npu_threshold", &T::npu_threshold),
                          open_field("open_door_on_pass", &T::open_door_on_pass),
                          open_field("signback_enabled", &T::signback_enabled),
                          open_field("extra_json", &T::extra_json)};
    }
};

// Every member may be left out of the object, while the array form must hold all six.
struct OpenDeviceHeartbeatInput {
    // Optional throughout, so a terminal that reports no count or revision differs from one that
    // reports 0, and no error text differs from an empty one.
    std::optional<std::string> firmware_version;
    std::optional<std::int64_t> synced_face_rev;
    std::optional<std::int32_t> synced_user_count;
    std::optional<std::string> status;
    std::optional<std::string> last_error;
    std::optional<Json> extra_json;
    static constexpr std::string_view record_name = "OpenDeviceHeartbeatInput";
    static constexpr auto open_fields() {
        using T = OpenDeviceHeartbeatInput;
        // The order of these entries is the order of the array form. Moving or inserting one
        // changes the meaning of arrays that senders already produce.
        return std::tuple{positional("firmware_version", &T::firmware_version),
                          positional("synced_face_rev", &T::synced_face_rev),
                          positional("synced_user_count", &T::synced_user_count),
                          positional("status", &T::status),
                          positional("last_error", &T::last_error),
                          positional("extra_json", &T::extra_json)};
    }
};

struct OpenHolidaysQuery {
    // Without a year the query still decodes, and the handler sees an empty value, not 0.
    std::optional<std::int32_t> year;
    TESSARO_FIELDS(OpenHolidaysQuery, year)
};

}  // namespace tessaro::open_api::attendance
