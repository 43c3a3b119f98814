/*
 * Fetches a terminal's access events on an administrator's request and feeds them to the punch
 * intake. The stored cursor and the current time make the window, pull_events pages through it,
 * and its PullOutcome decides what is written to the task list and the device row. A device that
 * is not a Hikvision terminal or has no host gets a queued task instead. The cursor is what one
 * pull hands to the next and is saved only on success; punches recorded before a later page fails
 * stay recorded.
 */
#include "ta_devices/camera/record_pull.hpp"

#include <chrono>
#include <tuple>

#include "core/auth/identity.hpp"
#include "core/encoding.hpp"
#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "core/outbound/client.hpp"
#include "core/stored_secret.hpp"
#include "core/text.hpp"
#include "records/audit_writer.hpp"
#include "ta_devices/camera/hik_event.hpp"
#include "ta_devices/device_admin.hpp"
#include "ta_devices/gateway/employee_match.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/intake/punch_intake.hpp"

namespace tessaro::ta_devices::camera {

namespace {

// The column order must match the type list of the query and the std::tie in pull_device_records.
constexpr std::string_view kSelectDevice = R"sql(
SELECT name, device_type, direction, location, host, port, auth_username, auth_secret_enc, last_pull_cursor,
       device_code, protocol
  FROM attendance_native.devices
 WHERE id=$1 AND org_num=$2)sql";

constexpr std::string_view kInsertFinishedTask = R"sql(
INSERT INTO attendance_native.device_sync_tasks
    (org_num, device_id, task_type, state, payload, result_summary, affected_count, created_by, finished_at)
VALUES ($1, $2, 'record_pull', $3, $4::jsonb, $5, $6, $7, now()))sql";

// Differs from the finished task in having a fixed pending state, a zero count and no finished_at,
// since the work is still to be done.
constexpr std::string_view kInsertQueuedTask = R"sql(
INSERT INTO attendance_native.device_sync_tasks
    (org_num, device_id, task_type, state, payload, result_summary, affected_count, created_by)
VALUES ($1, $2, 'record_pull', 'pending', $3::jsonb, $4, 0, $5))sql";

// Leaves the cursor and status alone, so the next pull starts again from the same stored point.
constexpr std::string_view kRecordFailure =
    "UPDATE attendance_native.devices SET last_error=$1, updated_at=now() WHERE id=$2 AND org_num=$3";

constexpr std::string_view kRecordDone = R"sql(
UPDATE attendance_native.devices
   SET last_pull_cursor=$1, status='online', last_heartbeat_at=now(), last_sync_at=now(), last_error='', updated_at=now()
 WHERE id=$2 AND org_num=$3)sql";

constexpr ApiError kNoClient{500, "无法初始化 HTTP 客户端"};

// The terminal is on the local network and answers within moments; three seconds, as the time-out
// message tells the operator.
constexpr std::chrono::milliseconds kTerminalTimeLimit{3000};

struct Device {
    std::int64_t id = 0;
    std::string name, device_type, direction, location, host;
    std::int32_t port = 0;
    std::string auth_username, auth_secret_enc, cursor;
};

// The offset is fixed text, so the result is right only while the two clock functions give local
// time at UTC+8. The value goes to the terminal as a window limit and can become the next cursor.
std::string local_iso(std::int64_t moment) {
    return ta::local_date_text(moment) + "T" + ta::format_local_time(moment) + "+08:00";
}

std::string terminal_of(const Device& d) { return text::trimmed(d.host) + ":" + std::to_string(d.port); }

// What the pull ends with: done with its counts and new cursor, or failed with its task payload and
// message.
struct PullOutcome {
    bool done = false;
    bool no_client = false;  // the client could not prepare the first request: nothing happened
    // The returned count covers the pages read so far and doubles as the position of the next
    // search; each returned event ends up in either ingested or skipped.
    std::int64_t returned = 0, ingested = 0, skipped = 0;
    std::string cursor;
    Json failure_payload;
    std::string message;
};

// done keeps its default of false, which marks the failure. Also used for a successful status
// whose body is not a JSON object; a 200 then gets the second message.
PullOutcome failed_with_status(const Device& d, int status) {
    PullOutcome o;
    o.failure_payload = Json{{"http_status", status}};
    if (status == 401 || status == 403)
        o.message = "海康终端 " + terminal_of(d) + " 鉴权未通过（HTTP " + std::to_string(status) + "），请核对 ISAPI 账号密码";
    else
        o.message = "海康终端 " + terminal_of(d) + " 响应异常（HTTP " + std::to_string(status) + "），未拉取到记录";
    return o;
}

PullOutcome failed_without_answer(const Device& d, const outbound::Error& e) {
    PullOutcome o;
    // The message states the three seconds as text, so it has to be changed together with
    // kTerminalTimeLimit.
    if (e.kind == outbound::ErrorKind::Timeout)
        o.message = "海康终端 " + terminal_of(d) + " 连接超时（>3s），设备未开机或局域网不可达";
    else
        o.message = "无法连接海康终端 " + terminal_of(d) + "：" + e.message;
    o.failure_payload = Json{{"error", o.message}};
    return o;
}

// position is the number of events already returned, and search_id must be the same for all pages
// of one pull so that the terminal can continue the same search.
outbound::Request search_request(const Device& d, const std::string& search_id, const PullWindow& window,
                                 std::int64_t position) {
    outbound::Request r;
    r.method = "POST";
    r.url = "http://" + text::trimmed(d.host) + ":" + std::to_string(d.port) + "/ISAPI/AccessControl/AcsEvent?format=json";
    r.headers = {{"Content-Type", "application/json"}};
    r.body = dump_json(Json{{"AcsEventCond",
                             {{"searchID", search_id},
                              {"searchResultPosition", position},
                              {"maxResults", kEventsPerPage},
                              {"major", 5},
                              {"minor", 0},
                              {"startTime", window.start},
                              {"endTime", window.end}}}});
    r.connect_timeout = kTerminalTimeLimit;
    r.total_timeout = kTerminalTimeLimit;
    r.proxy.mode = outbound::ProxyMode::None;
    // failed_with_status needs only the status, so the body of a refused request is not read.
    r.read_body_of_failures = false;
    // Credentials only when both parts are stored and the password opens; otherwise the request goes
    // without them and the terminal says whether it needs them.
    const std::string user = text::trimmed(d.auth_username);
    if (!user.empty() && !text::trim(d.auth_secret_enc).empty()) {
        OpenedSecret password = open_stored_secret(d.auth_secret_enc);
        if (password.is_text() && !password.text.empty()) r.basic_auth = outbound::BasicAuth{user, password.text};
    }
    return r;
}

// Whether the terminal has more matches after the events read so far: it says "MORE", or its count of
// all matches lies beyond them.
bool more_to_read(const Json& search, std::int64_t read_so_far) {
    // Either sign is enough. Without "MORE", a total of 75 with 50 events read means another page,
    // and with 75 read it means the end.
    auto status = search.find("responseStatusStrg");
    if (status != search.end() && status->is_string() && status->get<std::string>() == "MORE") return true;
    auto total = search.find("totalMatches");
    return total != search.end() && total->is_number_integer() && total->get<std::int64_t>() > read_so_far;
}

ta::NewPunch punch_of(const Device& d, std::int32_t org_num, std::int32_t user_id, const HikEvent& e) {
    ta::NewPunch p;
    p.org_num = org_num;
    p.user_id = user_id;
    // Stays unset when the event has no time or one that parse_rfc3339_seconds refuses.
    if (e.time) p.punched_at = parse_rfc3339_seconds(*e.time);
    p.punch_type = hik_punch_type(d.direction);
    p.source_type = "hikvision";
    p.device_id = d.id;
    p.device_name = d.name;
    p.location_text = d.location;
    p.verify_mode = hik_verify_mode(e.sub_type);
    p.external_event_id = hik_external_event_id(d.id, e.serial_no);
    p.note = "海康 ISAPI 主动拉取";
    return p;
}

// Reads the terminal's event search page by page and records every event of a known person. The cursor
// moves past every event processed, recorded or not (an event of nobody known stays nobody's, and
// must not hold back the events after it).
PullOutcome pull_events(const db::DbPool& pool, std::int32_t org_num, const Device& d, const PullWindow& window) {
    PullOutcome o;
    const std::string search_id = encoding::new_uuid_v4_hex();
    std::optional<std::string> candidate;
    bool complete = false;
    // The page limit bounds one pull. Reaching it still counts as done, but complete stays false,
    // which matters for the cursor below.
    for (int page = 0; page < kMaxPagesPerPull; ++page) {
        // Moves on by the events actually received, not by the page size: after a first page of 20
        // events the next search starts at position 20.
        auto answer = outbound::shared_client().send(search_request(d, search_id, window, o.returned));
        // Only on the first page does this mean that nothing happened. On a later page events may
        // already be recorded, so the same error becomes an ordinary failure with a task entry.
        if (!answer && answer.error().kind == outbound::ErrorKind::Setup && page == 0) {
            o.no_client = true;
            return o;
        }
        if (!answer) return failed_without_answer(d, answer.error());
        if (!answer->is_success()) return failed_with_status(d, answer->status());
        // An answer that is not the JSON of an event search (a login page, a proxy's error page) is a
        // failure like a wrong status: it says nothing about the events of the window.
        Json body = Json::parse(answer->body, nullptr, false);
        // The parse call does not throw on bad input but gives a discarded value, which is caught
        // here.
        if (body.is_discarded() || !body.is_object()) return failed_with_status(d, answer->status());

        // An absent or wrongly typed AcsEvent or InfoList reads as an empty list, which ends the
        // loop as a completed search without further events.
        Json search = Json::object();
        if (auto it = body.find("AcsEvent"); it != body.end() && it->is_object()) search = *it;
        Json events = Json::array();
        if (auto it = search.find("InfoList"); it != search.end() && it->is_array()) events = *it;

        for (const Json& element : events) {
            HikEvent e = read_hik_event(element, "minor");
            // Taken before the employee lookup, so that the `continue` for an unknown person
            // cannot skip it. An event without a time keeps the previous candidate.
            if (e.time && !e.time->empty()) candidate = e.time;
            auto user = resolve_gateway_employee(pool, org_num, EmployeeClues{std::nullopt, e.employee_no, e.card_no, e.name});
            if (!user) {
                ++o.skipped;
                continue;
            }
            if (ta::record_punch(pool, punch_of(d, org_num, *user, e), "", std::nullopt))
                ++o.ingested;
            else
                ++o.skipped;
        }
        o.returned += static_cast<std::int64_t>(events.size());
        // An empty page ends the loop even if the terminal still says "MORE"; the position would
        // not move, and the same request would be repeated up to the page limit.
        if (events.empty() || !more_to_read(search, o.returned)) {
            complete = true;
            break;
        }
    }
    o.done = true;
    // The last event time seen wins. Without one, a fully read window moves the cursor to its end,
    // while a pull stopped by the page limit keeps the old cursor, because events in the window
    // may still be unread.
    if (candidate)
        o.cursor = *candidate;
    else if (complete || o.returned == 0)
        o.cursor = window.end;
    else
        o.cursor = d.cursor;
    o.message = "海康 ISAPI AcsEvent 拉取完成：返回 " + std::to_string(o.returned) + " 条事件，入账 " +
                std::to_string(o.ingested) + " 条，未匹配跳过 " + std::to_string(o.skipped) + " 条";
    return o;
}

}  // namespace

PullWindow pull_window(const std::string& stored_cursor, std::int64_t now) {
    std::string cursor = text::trimmed(stored_cursor);
    PullWindow w;
    w.end = local_iso(now);
    // Nineteen characters are the length of "YYYY-MM-DDTHH:MM:SS". A shorter cursor, such as the
    // empty one of a device not pulled before, gives a start 86400 seconds, one day, before now; a
    // longer one is passed on as stored.
    w.start = text::char_count(cursor) >= 19 ? cursor : local_iso(now - 86400);
    return w;
}

Result<http::Response> pull_device_records(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(std::int64_t device_id, http::path_param<std::int64_t>(req, "id"));
    TRY_DO(require_device_admin(who));

    TRY(auto row, (pool.query_opt<std::string, std::string, std::string, std::string, std::string, std::int32_t,
                                  std::string, std::string, std::string, std::string, std::string>(kSelectDevice, device_id,
                                                                                                   who.org_num)));
    // The query also filters by organisation, so a device of another organisation gets the same
    // answer as one that does not exist.
    if (!row) return std::unexpected(kDeviceMissing);
    Device d;
    d.id = device_id;
    std::tie(d.name, d.device_type, d.direction, d.location, d.host, d.port, d.auth_username, d.auth_secret_enc,
             d.cursor, std::ignore, std::ignore) = std::move(*row);
    // Computed before the branch because both paths use it: the queued task takes only its end,
    // the direct pull the whole window.
    const PullWindow window = pull_window(d.cursor, ta::unix_now());

    if (d.device_type != "hikvision" || text::trim(d.host).empty()) {
        std::string host = text::trimmed(d.host);
        std::string summary = "已下发考勤流水补传指令至设备队列（" + (host.empty() ? d.device_type : host) +
                              "），等待终端下次心跳拉取并回执";
        // Nothing is written to the device row here, so its cursor stays; the payload carries the
        // stored cursor for whoever carries out the task.
        TRY_DO(pool.exec(kInsertQueuedTask, who.org_num, device_id,
                         Json{{"since_cursor", d.cursor}, {"requested_at", window.end}}, summary, who.user_id));
        return json_response(Json{{"ok", true}, {"queued", true}, {"state", "pending"}, {"cursor", window.end},
                                  {"summary", summary}});
    }

    PullOutcome o = pull_events(pool, who.org_num, d, window);
    // Returns before any write: neither a task entry nor last_error is left behind.
    if (o.no_client) return std::unexpected(kNoClient);
    // A terminal that fails is a normal answer with ok false, not an error status; the reason goes
    // to the task list and to the device's last_error.
    if (!o.done) {
        TRY_DO(pool.exec(kInsertFinishedTask, who.org_num, device_id, "failed", o.failure_payload, o.message, 0,
                         who.user_id));
        TRY_DO(pool.exec(kRecordFailure, o.message, device_id, who.org_num));
        return json_response(Json{{"ok", false}, {"state", "failed"}, {"summary", o.message}});
    }
    // The task entry comes before the cursor and outside a transaction. If this insert fails, the
    // cursor has not moved and the next pull reads the same events again.
    TRY_DO(pool.exec(kInsertFinishedTask, who.org_num, device_id, "done",
                     Json{{"cursor", o.cursor}, {"returned", o.returned}, {"skipped", o.skipped}}, o.message,
                     o.ingested, who.user_id));
    TRY_DO(pool.exec(kRecordDone, o.cursor, device_id, who.org_num));
    // The result is not examined, so a failed audit write does not turn a finished pull into an
    // error, unlike the audit in update_profile, which is part of the transaction.
    records::write_audit(pool, who.org_num, who.user_id, "ta.device.pull_records", device_id);
    return json_response(Json{{"ok", true}, {"state", "done"}, {"ingested", o.ingested}, {"skipped", o.skipped},
                              {"cursor", o.cursor}, {"summary", o.message}});
}

}  // namespace tessaro::ta_devices::camera
