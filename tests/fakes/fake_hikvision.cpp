/*
 * Answers the access-event searches of a terminal from events held in memory. Tests add events and
 * set credentials or faults from outside, while each request enters through the route registered
 * in the constructor and ends in search(). There the condition is recorded, then credentials and
 * scripted faults are tried, and only then are events filtered and cut into a page. One mutex
 * guards all of this shared state, so settings may change between searches while the server is
 * running.
 */
#include "fakes/fake_hikvision.hpp"

#include <openssl/evp.h>

namespace tessaro::testing {

namespace {

std::string base64(const std::string& bytes) {
    // Four characters for each started group of three bytes: 4 bytes give 8 characters.
    // EVP_EncodeBlock also writes a terminating zero, which lands on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// A missing key and a value of another type both give empty text, which search() takes as an open
// end of the window.
std::string text_of(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A number sent as text, such as "30", counts as absent and gives the fallback.
std::int64_t integer_of(const nlohmann::json& j, const char* key, std::int64_t otherwise) {
    auto it = j.find(key);
    return it != j.end() && it->is_number_integer() ? it->get<std::int64_t>() : otherwise;
}

}  // namespace

FakeHikvisionTerminal::FakeHikvisionTerminal() {
    // The handler keeps this pointer, so the object must stay where it was built. The server is
    // the last member and so is destroyed first, before the state that the handler uses.
    server_.on("POST", "/ISAPI/AccessControl/AcsEvent", [this](const FakeRequest& r) { return search(r); });
}

void FakeHikvisionTerminal::add_event(nlohmann::json event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

void FakeHikvisionTerminal::require_credentials(std::string user, std::string password) {
    std::lock_guard lock(mutex_);
    // The complete header value is prepared once, and search() compares it as text.
    expected_authorization_ = "Basic " + base64(user + ":" + password);
}

void FakeHikvisionTerminal::answer_every_search(std::optional<FakeAnswer> fault) {
    std::lock_guard lock(mutex_);
    every_search_ = std::move(fault);
}

void FakeHikvisionTerminal::answer_page(std::int64_t position, std::optional<FakeAnswer> fault) {
    std::lock_guard lock(mutex_);
    if (fault)
        page_faults_[position] = std::move(*fault);
    else
        page_faults_.erase(position);
}

std::vector<nlohmann::json> FakeHikvisionTerminal::searches() const {
    std::lock_guard lock(mutex_);
    return searches_;
}

FakeAnswer FakeHikvisionTerminal::search(const FakeRequest& request) {
    std::lock_guard lock(mutex_);
    nlohmann::json body = request.json();
    // A body without a condition is searched with an empty one, which matches every event. A
    // condition that is present but not an object is refused further down.
    nlohmann::json cond = body.is_object() && body.contains("AcsEventCond") ? body["AcsEventCond"] : nlohmann::json::object();
    // Recorded before any check, so searches that end in 401, 400 or a fault are kept as well.
    searches_.push_back(cond);
    if (expected_authorization_ && request.header("Authorization") != *expected_authorization_)
        return FakeAnswer::text(401, "<?xml version=\"1.0\"?><ResponseStatus><statusCode>4</statusCode></ResponseStatus>",
                                "application/xml");
    // A fault for every search comes before the form check and before any fault set for a single
    // page.
    if (every_search_) return *every_search_;
    if (!cond.is_object()) return FakeAnswer::json(400, {{"statusCode", 6}, {"subStatusCode", "badJsonFormat"}});

    const std::int64_t position = integer_of(cond, "searchResultPosition", 0);
    const std::int64_t max_results = integer_of(cond, "maxResults", 30);
    // Matched against the position asked for, so a fault can also be set for a position beyond the
    // last event.
    if (auto fault = page_faults_.find(position); fault != page_faults_.end()) return fault->second;

    const std::string start = text_of(cond, "startTime"), end = text_of(cond, "endTime");
    std::vector<nlohmann::json> matches;
    for (const auto& e : events_) {
        std::string t = text_of(e, "time");
        // Both ends of the window are inclusive.
        if (t.empty() || ((start.empty() || t >= start) && (end.empty() || t <= end))) matches.push_back(e);
    }
    nlohmann::json page = nlohmann::json::array();
    // With 5 matches, position 3 and a limit of 30, the page holds items 3 and 4; a position of 5
    // gives an empty page.
    for (std::int64_t i = position; i < static_cast<std::int64_t>(matches.size()) && i < position + max_results; ++i)
        page.push_back(matches[static_cast<std::size_t>(i)]);
    const auto total = static_cast<std::int64_t>(matches.size());
    // With 5 matches, position 0 and a limit of 2, 0 + 2 is below 5 and the answer says MORE; at
    // position 3 the two remaining events reach 5 and it says OK.
    const bool more = position + static_cast<std::int64_t>(page.size()) < total;
    nlohmann::json acs{{"searchID", text_of(cond, "searchID")},
                       {"responseStatusStrg", page.empty() ? "NO MATCH" : (more ? "MORE" : "OK")},
                       {"numOfMatches", page.size()},
                       {"totalMatches", total}};
    // A page without events carries no list at all, as the terminals answer.
    if (!page.empty()) acs["InfoList"] = std::move(page);
    return FakeAnswer::json(200, {{"AcsEvent", std::move(acs)}});
}

nlohmann::json FakeHikvisionTerminal::pushed(const nlohmann::json& event, bool wrapped, const std::string& date_time) {
    // Bare events are returned unchanged, so date_time has no effect on them.
    if (!wrapped) return event;
    nlohmann::json alert{{"ipAddress", "127.0.0.1"}, {"eventType", "AccessControllerEvent"}, {"eventState", "active"},
                         {"AccessControllerEvent", event}};
    if (!date_time.empty()) alert["dateTime"] = date_time;
    return alert;
}

}  // namespace tessaro::testing
