/*
 * Uploads generated photos in batches through the open face route and reports the throughput and
 * the rise in the server's memory. An API key is issued and the employees are picked first, then
 * all request bodies are built, and only then does memory sampling start. The batches go one after
 * another, and the first one that is not saved in full ends the measurement before any figure is
 * added.
 */
#include "driver/open_face_figures.hpp"

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/encoding.hpp"
#include "driver/http_calls.hpp"
#include "driver/memory.hpp"

namespace tessaro::bench {

namespace {

constexpr int kPhotos = 50;
// Must divide kPhotos evenly, since the batch count is an integer division: 50 / 10 gives 5
// batches, while 50 / 15 would give 3 and leave 5 photos unsent. Base64 turns each 2 MiB photo
// into about 2.67 MiB, so ten make a body of about 26.7 MiB.
constexpr int kPerBatch = 10;
constexpr std::size_t kPhotoBytes = 2 * 1024 * 1024;  // the largest photo the library accepts

constexpr std::string_view kEmployees = R"sql(
SELECT id::int4 FROM vorn_common.think_admin WHERE org_num = $1 AND is_delete = 0 ORDER BY id DESC LIMIT $2)sql";

// A JPEG header of 512 x 512 pixels, the way the photo rule reads it, followed by bytes that do not
// compress, from a fixed seed.
std::string photo(std::uint32_t seed) {
    std::string j = "\xFF\xD8";
    // The explicit lengths, 18 here and 13 below, are needed because the literals contain zero
    // bytes, at which a plain conversion would stop.
    j += std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
    j += std::string("\xFF\xC0\x00\x0B\x08\x02\x00\x02\x00\x01\x01\x11\x00", 13);
    std::string out = j;
    out.resize(kPhotoBytes);
    // The added 1 gives seed 0 a non-zero state; the shift and xor steps below would never leave
    // zero.
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    // Starts after the header, which is 2 + 18 + 13 = 33 bytes long, so the header stays intact.
    for (std::size_t i = j.size(); i < out.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

// Wraps a single measured value as a measure of one round.
Measure value(std::string key, std::string label, std::string unit, double v, nlohmann::json extra) {
    Measure m{std::move(key), std::move(label), std::move(unit), v};
    m.rounds = {v};
    m.extra = std::move(extra);
    return m;
}

}  // namespace

std::string measure_open_face_batch(const Options& o, const db::DbPool& pool, const std::string& large_token,
                                    Report& report) {
    auto issued = http_call("POST", o.server + "/api/integrations/api-keys",
                            {"Authorization: Bearer " + large_token, "Content-Type: application/json"},
                            R"({"name":"benchmark faces","scopes":["faces:write"]})");
    auto answer = nlohmann::json::parse(issued.body, nullptr, false);
    // The tests run left to right, so the answer is indexed only once it is known to be an object.
    if (issued.status != 200 || !answer.is_object() || !answer["api_key"].is_string())
        return "issuing an API key for the face batch answered " + std::to_string(issued.status) + ": " + issued.body;
    const std::string key = answer["api_key"];

    auto employees = pool.query<std::int32_t>(kEmployees, o.large_org, kPhotos);
    // Checked before the loop below indexes the rows up to kPhotos - 1.
    if (!employees || employees->size() < static_cast<std::size_t>(kPhotos))
        return "the large organisation has fewer than 50 employees for the face batch";

    // Built before sampling starts, so generating and encoding the photos stays out of the
    // measured stretch. Batch 1 takes employees 10 to 19 with seeds 11 to 20, so each photo has
    // its own seed.
    std::vector<std::string> bodies;
    std::size_t body_bytes = 0;
    for (int b = 0; b < kPhotos / kPerBatch; ++b) {
        nlohmann::json items = nlohmann::json::array();
        for (int i = b * kPerBatch; i < (b + 1) * kPerBatch; ++i)
            items.push_back({{"user_id", (*employees)[static_cast<std::size_t>(i)]},
                             {"photo_base64", "data:image/jpeg;base64," +
                                                  encoding::base64_encode(photo(static_cast<std::uint32_t>(i + 1)))},
                             {"lock_against_avatar_sync", true}});
        bodies.push_back(nlohmann::json{{"items", std::move(items)}}.dump());
        body_bytes = std::max(body_bytes, bodies.back().size());
    }

    std::size_t start_kib = resident_kib(o.server_pid);
    PeakSampler sampler(o.server_pid);
    double total_ms = 0, slowest_ms = 0;
    for (const auto& body : bodies) {
        HttpCall call = http_call("POST", o.server + "/api/open/v1/faces/batch",
                                  {"x-api-key: " + key, "Content-Type: application/json"}, body, 600);
        auto result = nlohmann::json::parse(call.body, nullptr, false);
        // Status 200 alone is not enough: a batch that saved 9 of its 10 photos also counts as a
        // failure.
        if (call.status != 200 || !result.is_object() || result.value("succeeded", 0) != kPerBatch)
            return "the open face batch answered " + std::to_string(call.status) + ": " + call.body.substr(0, 300);
        total_ms += call.ms;
        slowest_ms = std::max(slowest_ms, call.ms);
    }
    // The sampler's first reading comes after start_kib and may be lower. Without the max, the
    // unsigned subtraction below would wrap to a huge number.
    std::size_t peak_kib = std::max(sampler.peak_kib(), start_kib);
    // Sums the request times only, leaving out the parsing between them: 10 seconds in total gives
    // 5 photos/s.
    double seconds = total_ms / 1000.0;
    auto mib = [](std::size_t kib) { return static_cast<double>(kib) / 1024.0; };
    report.add_figure({value("faces.open_batch", "open face batch: 50 photos of 2 MiB in 5 batches of 10", "photos/s",
                             seconds > 0 ? kPhotos / seconds : 0,
                             {{"seconds", seconds},
                              {"slowest_batch_ms", slowest_ms},
                              {"batch_body_mib", static_cast<double>(body_bytes) / (1024.0 * 1024.0)}})});
    report.add_figure({value("memory.faces_open_batch", "tessaro memory above its start, open face batch", "MiB",
                             mib(peak_kib - start_kib), {{"start_mib", mib(start_kib)}, {"peak_mib", mib(peak_kib)}})});
    return "";
}

}  // namespace tessaro::bench
