/*
 * Measures the server on large transfers: a face archive imported twice, the face export of both
 * organisations, and a package uploaded and downloaded again. All test data is built in memory
 * before the timed request. Each transfer runs once, with a memory watch created just before it
 * and read just after it, and its figures are added only when status and counts or sizes are as
 * expected. The steps run in a fixed order, and the first error text ends the sequence.
 */
#include "driver/face_package_figures.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/encoding.hpp"
#include "core/zip/zip_writer.hpp"
#include "driver/http_calls.hpp"
#include "driver/memory.hpp"

namespace tessaro::bench {

namespace {

constexpr int kImportPhotos = 2000;
constexpr std::size_t kPhotoBytes = 31 * 1024;  // 2,000 of them: about 60 MiB
// The package must have exactly this size, as the downloads are checked against it to the byte.
constexpr std::size_t kPackageBytes = 128 * 1024 * 1024;
// 16 x 1024 x 1024 = 16,777,216, the number in the tail figure's label.
constexpr std::size_t kTailBytes = 16 * 1024 * 1024;
// Used by both the part builder and the content type header; the two must agree or the server
// cannot split the body.
constexpr std::string_view kBoundary = "----tessaroBenchForm9f3a61c07e2d4b8a";

// Bytes that do not compress, from a fixed seed, so that every run sends the same.
std::string noise(std::size_t n, std::uint32_t seed) {
    std::string out(n, '\0');
    // The + 1 keeps the state from being zero for seed 0; the shifts and xors below would turn a
    // zero state into zeros for ever.
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

// A JPEG header of 256 x 256 pixels, the way the photo rule reads it, followed by noise.
std::string photo(std::uint32_t seed) {
    std::string j = "\xFF\xD8";
    // The length is given because the literal contains zero bytes, at the first of which a plain
    // string conversion would stop.
    j += std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
    j += std::string("\xFF\xC0\x00\x0B\x08\x01\x00\x01\x00\x01\x01\x11\x00", 13);
    // The noise fills up to the fixed size whatever the header takes: 2 + 18 + 13 = 33 header
    // bytes leave 31,744 - 33 = 31,711.
    return j + noise(kPhotoBytes - j.size(), seed);
}

// An empty filename leaves that attribute out, which makes a plain form field such as the
// metadata. Each part ends with a line break, so the next part can follow directly; the caller
// appends the closing boundary after the last one.
std::string form_part(std::string_view name, std::string_view filename, std::string_view data) {
    std::string part = "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"";
    if (!filename.empty()) part += "; filename=\"" + std::string(filename) + "\"";
    return part + "\r\nContent-Type: application/octet-stream\r\n\r\n" + std::string(data) + "\r\n";
}

// The session travels as a cookie here, not as a bearer token. `form` is set when the body was
// built with form_part().
std::vector<std::string> console_headers(const std::string& token, bool form) {
    std::vector<std::string> h{"Cookie: ruvodev_session=" + token, "x-meeting-action: 1"};
    if (form) h.push_back("Content-Type: multipart/form-data; boundary=" + std::string(kBoundary));
    return h;
}

// The status stays 0 when the transfer fails, so a caller's check of the status covers that too;
// `bytes` may then hold the part that had arrived.
struct Streamed {
    long status = 0;
    std::uint64_t bytes = 0;
    double seconds = 0;
};

// Must return the full size, since libcurl takes any other count as a write error and aborts the
// transfer.
std::size_t count_body(char*, std::size_t size, std::size_t n, void* out) {
    *static_cast<std::uint64_t*>(out) += size * n;
    return size * n;
}

// A GET whose body is counted and dropped as it arrives.
Streamed stream_get(const std::string& url, const std::string& token, const std::string& range = "") {
    Streamed s;
    CURL* curl = curl_easy_init();
    if (!curl) return s;
    curl_slist* headers = curl_slist_append(nullptr, ("Cookie: ruvodev_session=" + token).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 900L);
    // Keeps libcurl from using signals for its timeouts, which a process with several threads
    // cannot rely on.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, count_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &s.bytes);
    // The range comes without its unit: "-16777216" asks for the last 16,777,216 bytes.
    if (!range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    auto start = std::chrono::steady_clock::now();
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &s.status);
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return s;
}

// For figures measured once: the single value is also the only round.
Measure value(std::string key, std::string label, std::string unit, double v, nlohmann::json extra = nlohmann::json::object()) {
    Measure m{std::move(key), std::move(label), std::move(unit), v};
    m.rounds = {v};
    m.extra = std::move(extra);
    return m;
}

// What a step costs in memory: tessaro's highest resident memory while it ran, above what it held when
// the step began (earlier figures leave the allocator holding memory, which the peak alone would show).
struct MemoryWatch {
    // Members are initialised in the order they are declared, so the starting memory is read
    // before the sampler is set up; keep `start_kib` first.
    explicit MemoryWatch(int pid) : start_kib(resident_kib(pid)), sampler(pid) {}
    std::size_t start_kib;
    PeakSampler sampler;
};

// Call it straight after the request, before the answer is processed, so that the sampled span
// matches the step.
Figure memory_figure(const std::string& key, const std::string& label, MemoryWatch& watch) {
    // The sizes are unsigned. If the sampled peak lies below the start, say 280 against 300 MiB,
    // the difference would wrap to a huge number; taking the larger one gives 0.
    std::size_t peak = std::max(watch.sampler.peak_kib(), watch.start_kib);
    auto mib = [](std::size_t kib) { return static_cast<double>(kib) / 1024.0; };
    return {value("memory." + key, "tessaro memory above its start, " + label, "MiB", mib(peak - watch.start_kib),
                  {{"start_mib", mib(watch.start_kib)}, {"peak_mib", mib(peak)}})};
}

// Megabytes of 10^6 bytes, unlike the MiB of the memory figures: 134,217,728 bytes in 2 s are
// about 67.1 MB/s.
double mb_per_s(std::uint64_t bytes, double seconds) { return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0; }

// Gives every account of the organisation that has none a photo of the benchmark's size.
constexpr std::string_view kFillPhotos = R"sql(
INSERT INTO ruvodev_native.user_face_profiles (user_id, org_num, source, photo_sha256, photo_mime, face_photo_data)
SELECT a.id, a.org_num, 'manual', 'bench', 'image/jpeg', $2
  FROM vorn_common.think_admin a
 WHERE a.org_num = $1 AND a.is_delete = 0
   AND NOT EXISTS (SELECT 1 FROM ruvodev_native.user_face_profiles p WHERE p.org_num = a.org_num AND p.user_id = a.id)
)sql";

// Sends the same body twice. The first round must count all 2,000 photos as imported, the second
// all of them as unchanged, so the first needs an organisation that does not hold these photos
// yet.
std::string import_archive(const Options& o, const std::string& token, Report& report) {
    std::vector<zip::ZipEntry> entries;
    // The photo's number is its seed, so each file has its own content and every run builds the
    // same archive.
    for (int n = 1; n <= kImportPhotos; ++n)
        entries.push_back({"photos/e" + std::to_string(n) + ".jpg", photo(static_cast<std::uint32_t>(n)), false});
    auto archive = zip::write_zip(std::move(entries));
    if (!archive) return "the face archive cannot be written: " + archive.error();
    std::string body = form_part("file", "faces.zip", *archive) + "--" + std::string(kBoundary) + "--\r\n";
    double archive_mib = static_cast<double>(archive->size()) / (1024.0 * 1024.0);
    // The request body holds its own copy by now, and the size was noted above.
    archive->clear();

    for (const char* round : {"first", "again"}) {
        bool first = std::string_view(round) == "first";
        MemoryWatch watch(o.server_pid);
        HttpCall call = http_call("POST", o.server + "/api/users/faces/import", console_headers(token, true), body, 900);
        // The peak is read before the answer is parsed, but the figure is added only once the
        // counts have been checked.
        Figure memory = memory_figure(first ? "faces_import" : "faces_import_again",
                                      std::string("face import ") + (first ? "(new)" : "(again)"), watch);
        auto answer = nlohmann::json::parse(call.body, nullptr, false);
        const char* counted = first ? "imported" : "unchanged";
        if (call.status != 200 || !answer.is_object() || answer.value(counted, 0) != kImportPhotos)
            return std::string("the face import (") + round + ") answered " + std::to_string(call.status) + ": " +
                   call.body.substr(0, 300);
        double seconds = call.ms / 1000.0;
        report.add_figure({value(first ? "faces.import" : "faces.import_again",
                                 std::string("face archive import of 2,000 photos (") + (first ? "new" : "again, unchanged") +
                                     ")",
                                 "photos/s", kImportPhotos / seconds,
                                 {{"seconds", seconds},
                                  {"archive_mib", archive_mib},
                                  {"imported", answer["imported"]},
                                  {"unchanged", answer["unchanged"]},
                                  {"failed", answer["failed"]}})});
        report.add_figure(std::move(memory));
    }
    return "";
}

// Fills in missing photos directly in the database, then times one export. Only accounts without a
// profile are filled, so photos stored by the import stay as they are.
std::string export_library(const Options& o, const db::DbPool& pool, int org, int accounts, const std::string& token,
                           const std::string& key, Report& report) {
    // The photo is stored as a data URL; all accounts filled by this call share it, and the
    // organisation's number is its seed.
    std::string url = "data:image/jpeg;base64," + encoding::base64_encode(photo(static_cast<std::uint32_t>(org)));
    // Done before the memory watch starts and outside the timed request, so the filling does not
    // count towards the export.
    if (auto filled = pool.exec(kFillPhotos, org, url); !filled) return "cannot give the accounts photos: " + filled.error().message;
    MemoryWatch watch(o.server_pid);
    Streamed s = stream_get(o.server + "/api/users/faces/export", token);
    Figure memory = memory_figure("faces_" + key, "face export of " + std::to_string(accounts) + " accounts", watch);
    // The photos do not compress, so a complete export cannot be smaller than their sum: 1,000
    // accounts need at least 31,744,000 bytes. A smaller one is reported as an error even with
    // status 200.
    if (s.status != 200 || s.bytes < static_cast<std::uint64_t>(accounts) * kPhotoBytes)
        return "the face export of " + std::to_string(accounts) + " accounts answered " + std::to_string(s.status) + " with " +
               std::to_string(s.bytes) + " bytes";
    report.add_figure({value("faces." + key, "face export of " + std::to_string(accounts) + " accounts with photos", "MB/s",
                             mb_per_s(s.bytes, s.seconds), {{"seconds", s.seconds}, {"bytes", s.bytes}})});
    report.add_figure(std::move(memory));
    return "";
}

// Uploads one package, then downloads it by the id from the answer, first whole and then only its
// end.
std::string package_round_trip(const Options& o, const std::string& token, Report& report) {
    auto build = [](std::size_t filler) {
        // The smallest manifest the inspection accepts: the document chunk alone is not one, so the
        // package goes without manifest facts and names its version in the form.
        std::string manifest("\x03\x00\x08\x00\x08\x00\x00\x00", 8);
        return zip::write_zip({{"AndroidManifest.xml", manifest}, {"assets/blob.bin", noise(filler, 7), false}});
    };
    // A package with an empty blob shows what the archive itself takes, and the filler makes up
    // the rest. With 300 bytes of overhead it would be 134,217,728 - 300 = 134,217,428. This works
    // only while the blob is stored byte for byte, which the size check below confirms.
    auto probe = build(0);
    if (!probe) return "the package cannot be written: " + probe.error();
    auto apk = build(kPackageBytes - probe->size());
    if (!apk || apk->size() != kPackageBytes) return "the package is not 128 MiB";
    // The clock's last six digits vary the version, so repeated runs will hardly ever upload the
    // same one.
    std::string version = "bench-" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 1000000);
    nlohmann::json metadata{{"install_type", 1}, {"version_code", version}, {"description", "benchmark package"}};
    std::string body = form_part("metadata", "", metadata.dump()) + form_part("apk", "bench.apk", *apk) + "--" +
                       std::string(kBoundary) + "--\r\n";
    apk->clear();

    MemoryWatch up_watch(o.server_pid);
    HttpCall up = http_call("POST", o.server + "/api/packages", console_headers(token, true), body, 900);
    Figure up_memory = memory_figure("packages_upload", "package upload of 128 MiB", up_watch);
    body.clear();
    auto answer = nlohmann::json::parse(up.body, nullptr, false);
    // The id is required as well as the status, because the download address is built from it.
    if (up.status != 200 || !answer.is_object() || !answer.contains("id"))
        return "the package upload answered " + std::to_string(up.status) + ": " + up.body.substr(0, 300);
    report.add_figure({value("packages.upload", "package upload of 128 MiB", "MB/s", mb_per_s(kPackageBytes, up.ms / 1000.0),
                             {{"seconds", up.ms / 1000.0}})});
    report.add_figure(std::move(up_memory));

    std::string url = o.server + "/api/packages/" + std::to_string(answer["id"].get<int>()) + "/download";
    // A new watch, so the download is measured from what the server holds after the upload, not
    // from before it.
    MemoryWatch down_watch(o.server_pid);
    Streamed whole = stream_get(url, token);
    // Read before the tail is requested, so the memory figure covers the whole download alone.
    Figure down_memory = memory_figure("packages_download", "package download of 128 MiB", down_watch);
    if (whole.status != 200 || whole.bytes != kPackageBytes)
        return "the package download answered " + std::to_string(whole.status) + " with " + std::to_string(whole.bytes) + " bytes";
    Streamed tail = stream_get(url, token, "-" + std::to_string(kTailBytes));
    // 206 shows that the range was honoured; a server ignoring it would answer 200 with all 128
    // MiB.
    if (tail.status != 206 || tail.bytes != kTailBytes)
        return "the tail download answered " + std::to_string(tail.status) + " with " + std::to_string(tail.bytes) + " bytes";
    report.add_figure({value("packages.download", "package download of 128 MiB, whole", "MB/s",
                             mb_per_s(whole.bytes, whole.seconds), {{"seconds", whole.seconds}})});
    report.add_figure({value("packages.tail", "package download, last 16 MiB (bytes=-16777216)", "MB/s",
                             mb_per_s(tail.bytes, tail.seconds), {{"seconds", tail.seconds}})});
    report.add_figure(std::move(down_memory));
    return "";
}

}  // namespace

// The import comes before the large organisation's export, whose filling would otherwise give
// accounts a profile before the archive arrives.
std::string measure_faces_and_packages(const Options& o, const db::DbPool& pool, const std::string& small_token,
                                       const std::string& large_token, Report& report) {
    if (auto e = import_archive(o, large_token, report); !e.empty()) return e;
    if (auto e = export_library(o, pool, o.small_org, o.small_employees, small_token, "export_small", report); !e.empty())
        return e;
    if (auto e = export_library(o, pool, o.large_org, o.large_employees, large_token, "export_large", report); !e.empty())
        return e;
    return package_round_trip(o, large_token, report);
}

}  // namespace tessaro::bench
