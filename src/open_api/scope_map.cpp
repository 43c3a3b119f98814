/*
 * Decides from a method and a path which scope a key needs and under which class the call is
 * logged. A request is first sorted into read or write, then compared with a fixed table from top
 * to bottom, and the first matching row gives the answer for that kind. A second table names the
 * reads that show one employee's own data; it is consulted only for reads that the first table has
 * opened. Both tables are built at compile time from string literals and share the same pattern
 * matching, so there is no state and no order of calls to keep.
 */
#include "open_api/scope_map.hpp"

#include <array>

namespace tessaro::open_api {

namespace {

// How a row's text is compared with a path. Prefix has no boundary of its own: "/api/ta/reports"
// also takes "/api/ta/reports-old", whereas AndBelow would refuse it. Choose AndBelow where a
// sibling path might begin with the same letters.
enum class Match {
    Exact,          // the path is the text
    AndBelow,       // the path is the text, or the text followed by "/" and more
    Prefix,         // the path begins with the text
    PrefixSuffix,   // the path begins with the text and ends with `second` (the two may overlap)
    PrefixContains  // the path begins with the text and contains `second`
};

// One cell of the table. `value` has a meaning only while `open` is true; a closed cell leaves
// both of its texts empty, so test `open` before reading them.
struct Result {
    bool open = false;
    RouteScope value;
};

// Stands for a refusal in the access table. In the table of personal views it merely fills the two
// result fields, since that table is used for matching alone.
constexpr Result closed{};
// The arguments come as class then scope, but RouteScope holds scope then class, so the inner
// braces swap them. Both are string views, and a mix-up would compile without complaint.
constexpr Result open(std::string_view route_class, std::string_view scope) { return {true, {scope, route_class}}; }

// One row: a pattern and its answers for the two kinds of request. The texts are views that own
// nothing, so a row must be built from literals or other text that outlives the table.
struct Entry {
    Match match;
    std::string_view text;
    std::string_view second;
    Result read;
    Result write;
};

// For the kinds that compare one text. It leaves `second` empty, and since every path ends with
// and contains the empty text, a PrefixSuffix or PrefixContains row built this way would match
// like a plain Prefix.
constexpr Entry entry(Match m, std::string_view text, Result read, Result write) { return {m, text, {}, read, write}; }
// For PrefixSuffix and PrefixContains, the two kinds that read `second`.
constexpr Entry entry2(Match m, std::string_view text, std::string_view second, Result read, Result write) {
    return {m, text, second, read, write};
}

using enum Match;

// Results shared by several patterns.
constexpr Result kOrgRead = open("mgmt.org.read", "org:read"), kOrgWrite = open("mgmt.org.write", "org:write");
// Routes that share a scope can still be logged apart. A read of "/api/devices" and one of
// "/api/records/devices" both need devices:read, yet the first is logged as mgmt.devices.read and
// the second as mgmt.records.devices.
constexpr Result kDevRead = open("mgmt.devices.read", "devices:read"),
                 kDevWrite = open("mgmt.devices.write", "devices:write");
constexpr Result kMeetRead = open("mgmt.meetings.read", "meetings:read"),
                 kMeetWrite = open("mgmt.meetings.write", "meetings:write");
// Catalogue, settings, spaces and the space records all read under spaces:read, each with its own
// route class. The writes differ: catalogue and spaces need spaces:write, settings need
// settings:write.
constexpr Result kCatRead = open("mgmt.catalog.read", "spaces:read"),
                 kCatWrite = open("mgmt.catalog.write", "spaces:write");
// The write class here is plain "mgmt.settings", without the ".write" ending that the neighbouring
// write classes carry; anything that groups log entries by that ending has to allow for it.
constexpr Result kSetRead = open("mgmt.settings.read", "spaces:read"), kSetWrite = open("mgmt.settings", "settings:write");
constexpr Result kSpaceRead = open("mgmt.spaces.read", "spaces:read"),
                 kSpaceWrite = open("mgmt.spaces.write", "spaces:write");
constexpr Result kRepRead = open("mgmt.reports.read", "reports:read");
// Stands in the read column as well as the write column, so even a GET of
// "/api/integrations/platforms" needs sync:write.
constexpr Result kSync = open("mgmt.sync", "sync:write");
// The record lists have read results only. Their rows put `closed` in the write column, so a POST
// to "/api/records/devices" is refused although the read is open.
constexpr Result kRecDevices = open("mgmt.records.devices", "devices:read");
constexpr Result kRecMeetings = open("mgmt.records.meetings", "meetings:read");
constexpr Result kRecOrg = open("mgmt.records.org", "org:read");
constexpr Result kRecReports = open("mgmt.records.reports", "reports:read");
constexpr Result kRecSpaces = open("mgmt.records.spaces", "spaces:read");

// In order of precedence.
constexpr auto kMap = std::to_array<Entry>({
    // Closed to keys whatever the method: the open interface itself, the terminals' gateway, the
    // invitations and the password changes.
    entry(Prefix, "/api/open/v1/", closed, closed),
    entry(Prefix, "/api/ta/device-gateway/", closed, closed),
    entry(AndBelow, "/api/users/invitations", closed, closed),
    entry2(PrefixSuffix, "/api/users/", "/password", closed, closed),

    entry2(PrefixSuffix, "/api/ta/requests/", "/review", closed, open("mgmt.ta.requests.approve", "attendance:approve")),
    entry(Prefix, "/api/ta/reports", open("mgmt.ta.reports.read", "reports:read"), closed),
    entry(Prefix, "/api/ta/away", open("mgmt.ta.away.read", "reports:read"), open("mgmt.ta.away.write", "attendance:write")),
    entry(Prefix, "/api/ta/devices", open("mgmt.ta.devices.read", "devices:read"),
          open("mgmt.ta.devices.write", "devices:write")),
    entry(Prefix, "/api/ta/integrations", open("mgmt.ta.integrations.read", "attendance:read"),
          open("mgmt.ta.integrations.write", "sync:write")),
    entry(Prefix, "/api/ta/", open("mgmt.ta.read", "attendance:read"), open("mgmt.ta.write", "attendance:write")),

    entry(AndBelow, "/api/users", kOrgRead, kOrgWrite),
    entry(AndBelow, "/api/departments", kOrgRead, kOrgWrite),
    entry(AndBelow, "/api/roles", kOrgRead, kOrgWrite),
    entry(AndBelow, "/api/personnel-presets", kOrgRead, kOrgWrite),

    entry(AndBelow, "/api/devices", kDevRead, kDevWrite),
    entry(AndBelow, "/api/displays", kDevRead, kDevWrite),
    entry(Prefix, "/api/ink-devices/", kDevRead, kDevWrite),
    entry(AndBelow, "/api/ink-tests", kDevRead, kDevWrite),
    entry(Prefix, "/api/lcd-devices/", kDevRead, kDevWrite),
    entry(AndBelow, "/api/lcd-program-editor", kDevRead, kDevWrite),
    entry(Exact, "/api/lcd-programs", kDevRead, kDevWrite),
    entry(AndBelow, "/api/media-device-groups", kDevRead, kDevWrite),
    entry(AndBelow, "/api/media-devices", kDevRead, kDevWrite),
    entry(AndBelow, "/api/media-play-history", kDevRead, kDevWrite),
    entry(AndBelow, "/api/packages", kDevRead, kDevWrite),
    entry(Prefix, "/api/play-arrangements/", kDevRead, kDevWrite),
    entry(AndBelow, "/api/program-groups", kDevRead, kDevWrite),
    entry(AndBelow, "/api/signage-templates", kDevRead, kDevWrite),
    entry(AndBelow, "/api/templates", kDevRead, kDevWrite),
    entry(AndBelow, "/api/lcd-fonts", kDevRead, closed),

    entry(Prefix, "/api/records/meetings/", open("mgmt.meetings.detail", "meetings:read"), closed),

    entry(AndBelow, "/api/bookings", kMeetRead, kMeetWrite),
    entry(Prefix, "/api/decisions/", kMeetRead, kMeetWrite),
    entry(AndBelow, "/api/executive-meetings", kMeetRead, kMeetWrite),
    entry(AndBelow, "/api/executive-tasks", kMeetRead, kMeetWrite),
    entry(Exact, "/api/ruvodev-minutes", kMeetRead, kMeetWrite),
    entry(Prefix, "/api/meetings/", kMeetRead, kMeetWrite),
    entry(Prefix, "/api/service-orders/", kMeetRead, kMeetWrite),
    entry(Prefix, "/api/service-requests/", kMeetRead, kMeetWrite),
    entry(Exact, "/api/transcripts", kMeetRead, kMeetWrite),
    entry(Exact, "/api/wecom/video-bookings", kMeetRead, kMeetWrite),

    entry(Prefix, "/api/dashboard/", open("mgmt.dashboard.read", "meetings:read"), closed),
    entry(Exact, "/api/notifications", open("mgmt.notifications.read", "meetings:read"), closed),
    entry(Exact, "/api/notifications/unread", open("mgmt.notifications.read", "meetings:read"), closed),
    entry(Exact, "/api/notifications/read", closed, open("mgmt.notifications.read_mark", "meetings:write")),

    entry(Exact, "/api/settings/room-assets", kCatRead, kCatWrite),
    entry(AndBelow, "/api/settings/room-equipments", kCatRead, kCatWrite),
    entry(AndBelow, "/api/settings/room-types", kCatRead, kCatWrite),
    entry(AndBelow, "/api/settings/services", kCatRead, kCatWrite),

    entry(Exact, "/api/records/settings", kSetRead, closed),
    entry(Exact, "/api/settings/attendance", kSetRead, kSetWrite),
    entry(AndBelow, "/api/settings/booking", kSetRead, kSetWrite),
    entry(Exact, "/api/settings/branding", kSetRead, kSetWrite),
    entry(Exact, "/api/settings/lcd-status", kSetRead, kSetWrite),
    entry(Exact, "/api/settings/list-display", kSetRead, kSetWrite),
    entry(Exact, "/api/settings/user-defaults", kSetRead, kSetWrite),

    entry(Exact, "/api/room-equipments", kSpaceRead, closed),
    entry(Exact, "/api/rooms/available", kSpaceRead, closed),
    entry(Exact, "/api/rooms/lcd-door-people", kSpaceRead, closed),
    entry2(PrefixSuffix, "/api/rooms/", "/image", kSpaceRead, closed),
    entry2(PrefixSuffix, "/api/rooms/", "/schedule", kSpaceRead, closed),
    entry2(PrefixContains, "/api/rooms/", "/sensors", kSpaceRead, kSpaceWrite),
    entry(Prefix, "/api/spaces/", kSpaceRead, kSpaceWrite),

    entry(Exact, "/api/audit/analytics", kRepRead, closed),
    entry(Exact, "/api/audit/api-traffic", kRepRead, closed),
    entry(Exact, "/api/audit/diagnostics", kRepRead, closed),
    entry(Prefix, "/api/reports/", kRepRead, open("mgmt.reports.write", "meetings:write")),

    entry(AndBelow, "/api/integrations/caldav/feeds", kSync, kSync),
    entry(Exact, "/api/integrations/outbound-schedules", kSync, kSync),
    entry(AndBelow, "/api/integrations/platforms", kSync, kSync),
    entry(AndBelow, "/api/integrations/webhooks-out", kSync, kSync),
    entry(Exact, "/api/integrations/logs", kSync, closed),

    entry(Exact, "/api/records/device-rooms", kRecDevices, closed),
    entry(Exact, "/api/records/device-types", kRecDevices, closed),
    entry(Exact, "/api/records/devices", kRecDevices, closed),
    entry(Exact, "/api/records/displays", kRecDevices, closed),
    entry(Exact, "/api/records/lcd-program-editor", kRecDevices, closed),
    entry(Exact, "/api/records/lobby-screens", kRecDevices, closed),
    entry(Exact, "/api/records/media-insertions", kRecDevices, closed),
    entry(Exact, "/api/records/media-schedules", kRecDevices, closed),
    entry(Exact, "/api/records/packages", kRecDevices, closed),
    entry(Exact, "/api/records/program-groups", kRecDevices, closed),
    entry(Exact, "/api/records/signage-templates", kRecDevices, closed),
    entry(Exact, "/api/records/templates", kRecDevices, closed),

    entry(Exact, "/api/records/booking-attendees", kRecMeetings, closed),
    entry(Exact, "/api/records/booking-groups", kRecMeetings, closed),
    entry(Exact, "/api/records/dashboard", kRecMeetings, closed),
    entry(Exact, "/api/records/events", kRecMeetings, closed),
    entry(Exact, "/api/records/materials", kRecMeetings, closed),
    entry(Exact, "/api/records/ruvodev-departments", kRecMeetings, closed),
    entry(Exact, "/api/records/ruvodev-services", kRecMeetings, closed),
    entry(Exact, "/api/records/meetings", kRecMeetings, closed),
    entry(Exact, "/api/records/mine", kRecMeetings, closed),
    entry(Exact, "/api/records/my-decisions", kRecMeetings, closed),
    entry(Exact, "/api/records/review", kRecMeetings, closed),

    entry(Exact, "/api/records/departments", kRecOrg, closed),
    entry(Exact, "/api/records/personnel-presets", kRecOrg, closed),
    entry(Exact, "/api/records/roles", kRecOrg, closed),
    entry(Exact, "/api/records/user-departments", kRecOrg, closed),
    entry(Exact, "/api/records/users", kRecOrg, closed),

    entry(Exact, "/api/records/api-logs", kRecReports, closed),
    entry(Exact, "/api/records/report", kRecReports, closed),
    entry(Exact, "/api/records/report-decisions", kRecReports, closed),
    entry(Exact, "/api/records/report-email", kRecReports, closed),
    entry(Exact, "/api/records/report-video", kRecReports, closed),

    entry(Exact, "/api/records/areas", kRecSpaces, closed),
    entry(Exact, "/api/records/booking-rooms", kRecSpaces, closed),
    entry(Exact, "/api/records/booking-services", kRecSpaces, closed),
    entry(Exact, "/api/records/department-rooms", kRecSpaces, closed),
    entry(Exact, "/api/records/room-areas", kRecSpaces, closed),
    entry(Exact, "/api/records/room-screen-templates", kRecSpaces, closed),
    entry(Exact, "/api/records/rooms", kRecSpaces, closed),
});

// The personal views among the mapped reads: one employee's own data, never served under the actor.
constexpr auto kPersonalViews = std::to_array<Entry>({
    entry(Exact, "/api/transcripts", closed, closed),
    entry(Exact, "/api/records/mine", closed, closed),
    entry(Exact, "/api/notifications", closed, closed),
    entry(Exact, "/api/records/review", closed, closed),
    entry(Exact, "/api/rooms/available", closed, closed),
    entry(Exact, "/api/ruvodev-minutes", closed, closed),
    entry(Exact, "/api/executive-tasks", closed, closed),
    entry(Exact, "/api/executive-meetings", closed, closed),
    entry(Exact, "/api/records/my-decisions", closed, closed),
    entry(Exact, "/api/notifications/unread", closed, closed),
    entry(Exact, "/api/wecom/video-bookings", closed, closed),
    entry(Exact, "/api/records/booking-rooms", closed, closed),
    entry(Exact, "/api/records/booking-groups", closed, closed),
    entry(Prefix, "/api/bookings", closed, closed),
    entry(Prefix, "/api/meetings/", closed, closed),
    entry(Prefix, "/api/executive-meetings/", closed, closed),
    entry(Prefix, "/api/executive-tasks/", closed, closed),
    entry2(PrefixSuffix, "/api/rooms/", "/schedule", closed, closed),
});

// Tests one row against the whole path. Bytes are compared as they stand, with no decoding and no
// change of case, so the caller must pass the path alone: a query string left on the end would
// make an Exact row fail.
bool matches(const Entry& e, std::string_view path) {
    switch (e.match) {
        // A trailing slash counts as a difference: "/api/transcripts/" does not match the row
        // "/api/transcripts".
        case Exact: return path == e.text;
        // The byte after the text must be a slash, which keeps "/api/users-export" out of the
        // "/api/users" row while "/api/users/7" gets in. The size test comes before the index so
        // that the index stays inside the path. A lone trailing slash, as in "/api/users/",
        // matches too.
        case AndBelow: return path == e.text || (path.starts_with(e.text) && path.size() > e.text.size() && path[e.text.size()] == '/');
        case Prefix: return path.starts_with(e.text);
        // The two tests are independent and may share a slash: "/api/rooms/image" begins with
        // "/api/rooms/" and ends with "/image", so it matches just as "/api/rooms/12/image" does.
        case PrefixSuffix: return path.starts_with(e.text) && path.ends_with(e.second);
        // The second text may stand anywhere, so "/api/rooms/12/sensors/3" matches, and so does a
        // longer segment that begins with it, such as "/api/rooms/12/sensors-log".
        case PrefixContains: return path.starts_with(e.text) && path.find(e.second) != std::string_view::npos;
    }
    // Reached only by a value outside the enumerators; such a row matches nothing.
    return false;
}

// HEAD is treated exactly like GET, so both get the same scope and the same route class.
bool is_read(http::Method m) { return m == http::Method::Get || m == http::Method::Head; }
// The four writing methods share one column: a row cannot open PUT while closing DELETE on the
// same path.
bool is_write(http::Method m) {
    return m == http::Method::Post || m == http::Method::Put || m == http::Method::Patch || m == http::Method::Delete;
}

}  // namespace

// Gives no result for each kind of refusal alike: an unsupported method, a path with no row, and a
// row closed for this kind. The caller cannot tell these apart from the answer.
std::optional<RouteScope> required_scope_for_path(http::Method method, std::string_view path) {
    bool read = is_read(method);
    // A method that is neither a read nor a write has no column in the table, so it has to leave
    // before one is picked; otherwise it would be taken for a write.
    if (!read && !is_write(method)) return std::nullopt;
    // Every row's text begins with "/api/", so this only spares other paths the walk. A row added
    // for a path outside "/api/" would never be reached.
    if (!path.starts_with("/api/")) return std::nullopt;
    // Table order is the precedence, so a narrow row has to stand above the wider one that also
    // covers it. "/api/users/invitations/5" stops at the closed invitations row; below the
    // "/api/users" row it would be opened by org:read.
    for (const auto& e : kMap) {
        if (!matches(e, path)) continue;
        const Result& r = read ? e.read : e.write;
        // A closed cell ends the search instead of passing on to a later row. GET
        // "/api/ta/requests/5/review" stops at the review row, which is closed for reads, although
        // the later "/api/ta/" row would have opened it with attendance:read. POST to the same
        // path needs attendance:approve.
        if (!r.open) return std::nullopt;
        // The copy holds views into string literals, so the result stays valid after the call and
        // does not depend on `path`.
        return r.value;
    }
    return std::nullopt;
}

// Three steps: the method must be a read, the access table must open it, and no personal view may
// match. GET "/api/rooms/12/schedule" passes the first two with spaces:read and fails the third,
// while GET "/api/rooms/12/image" passes all three.
bool is_shared_read_route(http::Method method, std::string_view path) {
    if (!is_read(method)) return false;
    // Only whether a scope exists matters here; whether the key holds it is not tested. Without
    // this step an unmapped path would fall through to the final `true`.
    if (!required_scope_for_path(method, path)) return false;
    // Order does not matter in this table, since any match gives the same answer. Some views need
    // two rows: Exact for "/api/executive-tasks" and Prefix for "/api/executive-tasks/", so that
    // single items are covered as well as the list.
    for (const auto& e : kPersonalViews)
        if (matches(e, path)) return false;
    // Shared is the default for an open read. Whoever opens a new read of one employee's own data
    // in the access table must also add it to the personal views, or it is reported as shared.
    return true;
}

}  // namespace tessaro::open_api
