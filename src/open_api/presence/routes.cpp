#include "open_api/presence/routes.hpp"

#include "core/http/readers.hpp"
#include "open_api/open_routes.hpp"
#include "open_api/presence/away_events_feed.hpp"
#include "open_api/presence/open_away_policy.hpp"
#include "open_api/presence/presence_ingest.hpp"
#include "open_api/presence/presence_live.hpp"

namespace tessaro::open_api::presence {

inline constexpr std::size_t kPresenceEventsBodyLimit = 8 * 1024 * 1024;

void register_routes(Routes& routes) {
    using http::Method;
    OpenRoutes open(routes);
    open.add(Method::Post, "/api/open/v1/attendance/presence/events", {"ta.presence.ingest", {"presence:write"}},
             http::read_json<OpenPresenceIngestPayload>, ingest_presence_events_body, kPresenceEventsBodyLimit);
    open.add(Method::Get, "/api/open/v1/attendance/presence/live", {"ta.presence.live", {"presence:read"}},
             http::read_query<PresenceLiveQuery>, get_presence_live_body);
    open.add(Method::Get, "/api/open/v1/attendance/away/events", {"ta.away.events", {"presence:read"}},
             http::read_query<AwayEventsQuery>, list_away_events_body);
    open.add(Method::Get, "/api/open/v1/attendance/away/policy", {"ta.away.policy.read", {"presence:read"}},
             get_open_away_policy_body);
    open.add(Method::Put, "/api/open/v1/attendance/away/policy", {"ta.away.policy.write", {"settings:write"}},
             http::read_json<ta::SaveAwayPolicyInput>, update_open_away_policy_body);
    open.add(Method::Get, "/api/open/v1/attendance/away/report", {"ta.away.report", {"reports:read"}},
             http::read_query<ta::AwayReportQuery>, get_open_away_report_body);
}

}  // namespace tessaro::open_api::presence
