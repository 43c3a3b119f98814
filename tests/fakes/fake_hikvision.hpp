#pragma once
// A Hikvision access terminal on the loopback, grown on the fake outside server: its ISAPI access-event
// search (POST /ISAPI/AccessControl/AcsEvent?format=json) over the events a test gives it, filtered by
// the search's time window and paged by `searchResultPosition` and `maxResults`, with the terminal's
// paging words ("MORE", "OK", "NO MATCH") and counts; optionally behind HTTP Basic credentials. Any
// search, or only the search of one page, can be answered with a scripted fault instead (a status, a
// body that is not JSON, a late answer, a closed connection). Every search body it receives is kept.
// It also writes the access event a terminal pushes to its configured address, bare or wrapped.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"

namespace tessaro::testing {

class FakeHikvisionTerminal {
  public:
    FakeHikvisionTerminal();

    // An element of the search answer's InfoList: `time` (compared as text with the window, so the
    // tests write every time with the same offset), `serialNo`, `employeeNoString`, `cardNo`, `name`,
    // `minor`... An event without `time` matches every window.
    void add_event(nlohmann::json event);
    // Searches without "Authorization: Basic" of these credentials are answered 401.
    void require_credentials(std::string user, std::string password);
    // Every search from now on is answered so (nullopt: searched again).
    void answer_every_search(std::optional<FakeAnswer> fault);
    // Only the search of the page at this position (searchResultPosition) is answered so (nullopt:
    // searched again).
    void answer_page(std::int64_t position, std::optional<FakeAnswer> fault);

    std::string host() const { return "127.0.0.1"; }
    std::uint16_t port() const { return server_.port(); }
    FakeServer& server() { return server_; }
    // The AcsEventCond objects of the searches received, in order.
    std::vector<nlohmann::json> searches() const;

    // The event as the terminal pushes it: under "AccessControllerEvent" of an alert with its
    // "dateTime", or bare.
    static nlohmann::json pushed(const nlohmann::json& event, bool wrapped, const std::string& date_time = "");

  private:
    FakeAnswer search(const FakeRequest& request);

    mutable std::mutex mutex_;
    std::vector<nlohmann::json> events_;
    std::optional<std::string> expected_authorization_;
    std::optional<FakeAnswer> every_search_;
    std::map<std::int64_t, FakeAnswer> page_faults_;
    std::vector<nlohmann::json> searches_;
    FakeServer server_;
};

}  // namespace tessaro::testing
