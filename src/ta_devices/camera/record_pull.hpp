#pragma once
// Fetching the access events that a Hikvision terminal recorded while the server did not hear from it
// (POST /api/ta/devices/{id}/pull-records). For a Hikvision device with an address the server asks the
// terminal's ISAPI event search for the events since the device's cursor, page by page, turns each
// event of a known person into a punch through the one punch intake, moves the cursor past the events
// it processed and logs the run as a finished task. Any other device, and a Hikvision device without
// an address, gets a pending task that the terminal fetches with its commands.
//
// A pull that fails (no answer, a refused login, another status, an answer that is not the JSON of an
// event search) keeps the cursor where it was, so that no event is skipped: what was recorded before
// the failure comes back as replays of the same outside event ids.

#include <cstdint>
#include <optional>
#include <string>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::ta_devices::camera {

// Events asked for per page of the event search, and pages read per pull at most (the cursor then
// stands at the last event processed and the next pull goes on from there).
inline constexpr int kEventsPerPage = 100;
inline constexpr int kMaxPagesPerPull = 20;

// The window of a pull, as the terminal reads it (UTC+8 with the offset written out): from the stored
// cursor when it has at least 19 characters after trimming, else from one day before now; to now.
struct PullWindow {
    std::string start;
    std::string end;
};
PullWindow pull_window(const std::string& stored_cursor, std::int64_t now);

// POST /api/ta/devices/{id}/pull-records.
Result<http::Response> pull_device_records(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta_devices::camera
