/*
 * Loads the device gateway with simulated terminals over HTTP and reports punch rates and call
 * latencies. measure_gateway makes sure a pgbench reference exists, registers the terminals, seeds
 * the photo library and then calls measure_fleet twice: once back to back, once paced at half the
 * TPC-B-like rate. Each measurement runs its rounds while Background changes photos and queues
 * commands. Within a round every terminal has its own thread, connection, state and Tally, so the
 * calls need no lock, and the tallies are merged after the threads are joined. Errors travel up as
 * texts, and an empty text means success.
 */
#include "driver/gateway_figures.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/encoding.hpp"
#include "core/sha256.hpp"
#include "driver/cpu_time.hpp"
#include "driver/process.hpp"
#include "driver/punch_figures.hpp"
#include "driver/statement_counts.hpp"
#include "driver/stats.hpp"
#include "lcd_face/face_store.hpp"

namespace tessaro::bench {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Events per punch batch: a terminal sends what it recognised since its last batch.
constexpr int kBatchEvents = 4;
// How often a terminal polls with its heartbeat (its provisioning says every 30 s; the fleet polls
// more often so that the rounds see every call of the protocol).
constexpr auto kHeartbeatEvery = std::chrono::seconds(2);
// Face photos the background writer changes per second, and commands queued per second.
constexpr int kFaceWritesPerSecond = 1;
// Background queues kCommandsPerSecond / kFaceWritesPerSecond commands at each tick, in integer
// division: 20 / 1 gives 20. Keep this a multiple of the photo rate, or the remainder is lost.
constexpr int kCommandsPerSecond = 20;
// Photos in the library before the fleet starts.
constexpr int kSeededFaces = 1000;

// The fixed order matters: measure_gateway gives photos to the first kSeededFaces rows, and
// terminals pick their punchers by position.
constexpr std::string_view kEmployees =
    "SELECT id FROM vorn_common.think_admin WHERE org_num = $1 AND username LIKE 'e%' ORDER BY id";

// Inserts one row per array element. A device drawn twice in one tick therefore gets two commands.
constexpr std::string_view kQueueCommands = R"sql(
INSERT INTO attendance_native.device_sync_tasks
    (org_num, device_id, task_type, payload, result_summary, affected_count)
SELECT $1, d, 'signback_cmd', '{"display_title":"请回签","voice_text":"","open_door":false,"relay_ms":3000}',
       '等待设备拉取回签指令', 1
  FROM unnest($2::int8[]) AS d)sql";

// The calls a terminal makes, each measured on its own.
enum Call { kHeartbeat, kFaceSync, kFacePhoto, kPunch, kAck, kCommands, kCalls };
// Indexed by Call, so the order must follow the enumeration. The names also become the keys of the
// "calls" object in the figure and appear in error texts.
constexpr const char* kCallNames[kCalls] = {"heartbeat", "face_sync", "face_photo", "punch_batch", "ack", "commands"};

// The status stays 0 when no complete answer arrived, which call_failed counts as a failure like
// any other unexpected status.
struct Answer {
    long status = 0;
    std::string body;
    double ms = 0;
};

// libcurl may hand over one body in several pieces, so each is appended. Returning anything but
// the full byte count would make libcurl abort the transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// One terminal's HTTP connection, kept alive from call to call as a terminal keeps it.
class Connection {
public:
    // A handle that could not be created stays null. Then call() answers status 0 without sending
    // anything, and the caller reports it as a failed call.
    explicit Connection(std::string base) : base_(std::move(base)), curl_(curl_easy_init()) {}
    ~Connection() {
        if (curl_) curl_easy_cleanup(curl_);
    }
    // A copy would clean up the same curl handle a second time.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends one request and waits for the answer. The handle is reused, which keeps the connection
    // open but also keeps options from the previous call, so each option that varies is set again
    // here. Only the transfer itself is timed, not the building of headers or the parsing of JSON.
    // One Connection must not be used by two threads at once.
    Answer call(const char* method, const std::string& path, const std::vector<std::string>& headers,
                const std::string* body = nullptr) {
        Answer a;
        if (!curl_) return a;
        curl_slist* list = nullptr;
        for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
        std::string url = base_ + path;
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method);
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 60L);
        // Terminals call from many threads, so libcurl must not use signals for its timeouts.
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, append_body);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &a.body);
        if (body) {
            // libcurl keeps only the pointer to the body, so the string must live until the
            // transfer has ended.
            curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body->c_str());
            curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
        } else {
            // Takes the handle out of POST mode. Without this a GET after a POST would still carry
            // the earlier body, whose string may be gone by now.
            curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method);
        }
        auto start = Clock::now();
        // The status is read only after a completed transfer. A refused connection or one cut off
        // after 60 seconds leaves it at 0.
        if (curl_easy_perform(curl_) == CURLE_OK) curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &a.status);
        a.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // The handle refers to this list during the transfer, so it can be freed only now. The
        // next call sets a new list before it sends.
        curl_slist_free_all(list);
        return a;
    }

private:
    std::string base_;
    CURL* curl_;
};

// What a terminal remembers between cycles and rounds. since_rev and after_user together form the
// cursor of the photo sync and are sent back as the server gave them.
struct Terminal {
    std::int64_t device_id = 0;
    std::string token;
    std::int64_t since_rev = 0;
    std::int32_t after_user = 0;
    // 0 means that no photo is held yet, and then no photo is fetched on its own.
    std::int32_t held_user = 0;  // a photo the terminal holds, fetched again with its entity tag
    std::string held_etag;
    // Set anew by fleet_round at the start of each round.
    Clock::time_point next_heartbeat;
};

// Results of one terminal in one round, or the sum of several. It has no lock: during a round just
// one thread writes to each.
struct Tally {
    std::vector<double> ms[kCalls];
    long long punches = 0;  // events recorded (stored, replayed or repeated captures answered)
    long long failures = 0;
    std::string first_error;

    // Counts every failure but keeps only the first text, since later ones often follow from it.
    void fail(const std::string& what) {
        if (failures++ == 0) first_error = what;
    }
};

// With exceptions switched off, a body that is not JSON gives a discarded value instead of
// throwing.
json parsed(const Answer& a) {
    return json::parse(a.body, nullptr, false);
}

// Returns true when the call failed, after recording it, so that callers can simply return. 304 is
// a success only for the photo fetch, where it says that the held copy is still current. The body
// is cut to 200 characters to keep error texts short.
bool call_failed(Tally& tally, Call call, const Answer& a) {
    if (a.status == 200 || (call == kFacePhoto && a.status == 304)) return false;
    tally.fail(std::string(kCallNames[call]) + " answered " + std::to_string(a.status) + ": " + a.body.substr(0, 200));
    return true;
}

// A terminal's poll, every heartbeat period: the heartbeat; when the library changed, its changes page
// by page with the photos inline and one photo it holds fetched again with its entity tag; when
// commands wait, the commands and their acknowledgements.
void poll_server(Connection& c, Terminal& t, const std::vector<std::string>& auth, Tally& tally) {
    std::string beat = json{{"synced_face_rev", t.since_rev}}.dump();
    Answer hb = c.call("POST", "/api/ta/device-gateway/heartbeat", auth, &beat);
    tally.ms[kHeartbeat].push_back(hb.ms);
    if (call_failed(tally, kHeartbeat, hb)) return;
    json facts = parsed(hb);
    // A missing field counts as 0, which means nothing to sync and no commands to fetch.
    const std::int64_t latest = facts.value("latest_face_rev", std::int64_t{0});
    const std::int64_t pending = facts.value("pending_commands", std::int64_t{0});

    if (latest > t.since_rev) {
        // At 20 changes a page, ten pages bound one poll to 200 changes, so a long backlog cannot
        // hold up the punches. The cursor stays in the terminal, and a later poll goes on from
        // there.
        for (int page = 0; page < 10; ++page) {
            Answer a = c.call("GET",
                              "/api/ta/device-gateway/face-sync?include_photo=1&limit=20&since_rev=" +
                                  std::to_string(t.since_rev) + "&after_user_id=" + std::to_string(t.after_user),
                              auth);
            tally.ms[kFaceSync].push_back(a.ms);
            if (call_failed(tally, kFaceSync, a)) return;
            json j = parsed(a);
            for (const json& item : j["items"])
                if (item.value("has_face", false)) {
                    // The last item with a face wins, so the photo fetched below is normally one
                    // that has just changed.
                    t.held_user = item["user_id"];
                    // An HTTP entity tag is a quoted string, so the quotes belong to the value
                    // that is compared.
                    t.held_etag = "\"" + item["face_sha256"].get<std::string>() + "\"";
                }
            // A missing field leaves the cursor where it was.
            t.since_rev = j.value("next_since_rev", t.since_rev);
            t.after_user = j.value("next_after_user_id", t.after_user);
            if (!j.value("has_more", false)) break;
        }
        if (t.held_user > 0) {
            // The tag goes into a copy of the headers, because the command calls below reuse the
            // original ones.
            auto with_tag = auth;
            with_tag.push_back("If-None-Match: " + t.held_etag);
            Answer a = c.call("GET", "/api/ta/device-gateway/face-photo/" + std::to_string(t.held_user), with_tag);
            tally.ms[kFacePhoto].push_back(a.ms);
            if (call_failed(tally, kFacePhoto, a)) return;
        }
    }

    // The count comes from the heartbeat, so a terminal without waiting commands is spared this
    // call.
    if (pending > 0) {
        Answer a = c.call("GET", "/api/ta/device-gateway/commands", auth);
        tally.ms[kCommands].push_back(a.ms);
        if (call_failed(tally, kCommands, a)) return;
        for (const json& command : parsed(a)["commands"]) {
            std::string body = json{{"task_id", command["task_id"]}, {"summary", "已显示"}}.dump();
            Answer ack = c.call("POST", "/api/ta/device-gateway/ack", auth, &body);
            tally.ms[kAck].push_back(ack.ms);
            if (call_failed(tally, kAck, ack)) return;
        }
    }
}

// One cycle of a terminal: its poll when the heartbeat is due, then a batch of punches and the
// confirmation of the first one's sign-back.
void terminal_cycle(Connection& c, Terminal& t, const std::vector<std::int32_t>& employees, std::size_t& next,
                    std::size_t stride, const std::string& event_prefix, long long& sequence, Tally& tally) {
    const std::vector<std::string> auth{"x-device-token: " + t.token, "Content-Type: application/json"};
    if (Clock::now() >= t.next_heartbeat) {
        // Adds to the due time rather than to the present time, which keeps the polls on a fixed
        // grid. A terminal that falls behind polls in successive cycles until it has caught up:
        // due at 4 s but reached at 9 s, it polls for 4, 6 and 8 s in three cycles.
        t.next_heartbeat += kHeartbeatEvery;
        poll_server(c, t, auth, tally);
    }

    json events = json::array();
    for (int i = 0; i < kBatchEvents; ++i) {
        // The modulo wraps round the employees, so the list must not be empty; measure_gateway
        // checks that.
        events.push_back(json{{"user_id", employees[next % employees.size()]},
                              {"event_id", event_prefix + std::to_string(sequence++)},
                              {"verify_mode", "face"},
                              {"confidence", 0.95}});
        // Terminal i starts at position i and the stride is the number of terminals. With 10
        // terminals, terminal 3 takes positions 3, 13, 23 and 33 in its first batch, which keeps
        // terminals apart until the list wraps.
        next += stride;
    }
    std::string batch = json{{"events", std::move(events)}}.dump();
    Answer p = c.call("POST", "/api/ta/device-gateway/punch", auth, &batch);
    tally.ms[kPunch].push_back(p.ms);
    if (call_failed(tally, kPunch, p)) return;
    json answer = parsed(p);
    std::string receipt;
    // An answer without "results" is taken as the result of a single event and wrapped, so that
    // the loop below handles both forms.
    const json& results = answer.contains("results") ? answer["results"] : json::array({answer});
    for (const json& r : results) {
        if (!r.value("ok", false)) {
            // A refused event is a failure of the round, but the other events of the batch are
            // still counted.
            tally.fail("a punch event answered " + r.dump().substr(0, 200));
            continue;
        }
        ++tally.punches;
        // Only the first receipt is kept, so a batch costs at most one sign-back confirmation.
        if (receipt.empty()) receipt = r.value("receipt_no", std::string());
    }
    if (!receipt.empty()) {
        std::string body = json{{"receipt_no", receipt}}.dump();
        Answer a = c.call("POST", "/api/ta/device-gateway/ack", auth, &body);
        tally.ms[kAck].push_back(a.ms);
        // The result can be ignored, as the cycle ends here anyway and the failure is already
        // recorded in the tally.
        call_failed(tally, kAck, a);
    }
}

// Only the eight-byte signature is that of a PNG; random bytes fill the rest up to 1536, so no
// decoder could read the picture. The random content gives each photo its own hash, and the hash
// is taken over the raw bytes, not over the base64 text.
lcd_face::ValidatedPhoto synthetic_photo(std::mt19937_64& rng) {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    while (bytes.size() < 1536) bytes.push_back(static_cast<char>(rng() & 0xFF));
    return {sha256_hex(bytes), "data:image/png;base64," + encoding::base64_encode(bytes), "image/png", 96, 96};
}

// Stores all photos in one transaction and commits only after the last one succeeded. Returns an
// error text, or "" when done.
std::string store_photos(const db::DbPool& pool, int org, const std::vector<std::int32_t>& users, std::mt19937_64& rng) {
    auto tx = pool.begin();
    if (!tx) return tx.error().message;
    for (std::int32_t user : users) {
        auto stored = lcd_face::store_face_profile(*tx, org, user, "manual", "", synthetic_photo(rng), "ready",
                                                   std::nullopt, "");
        if (!stored) return "a face photo could not be stored";
    }
    auto done = tx->commit();
    return done ? "" : done.error().message;
}

// Work of the console and the photo library while the fleet runs: changed photos, queued commands.
class Background {
public:
    // The thread keeps the two pointers, so both lists must outlive this object, and neither may
    // be empty because its size is used as a divisor.
    Background(db::DbPool pool, int org, const std::vector<std::int32_t>* employees,
               const std::vector<std::int64_t>* devices)
        : thread_([this, pool, org, employees, devices] {
              // The fixed seed makes each Background choose the same employees and devices in the
              // same order.
              std::mt19937_64 rng(7);
              auto tick = Clock::now();
              while (!stop_) {
                  tick += std::chrono::milliseconds(1000 / kFaceWritesPerSecond);
                  // Sleeping until a point on a fixed grid keeps the rate steady, as the time the
                  // writes take is not added to the interval. The stop flag is looked at once per
                  // tick, so finish() can wait about a second.
                  std::this_thread::sleep_until(tick);
                  if (auto e = store_photos(pool, org, {(*employees)[rng() % employees->size()]}, rng); !e.empty())
                      error_ = e;
                  std::vector<std::int64_t> targets;
                  for (int i = 0; i < kCommandsPerSecond / kFaceWritesPerSecond; ++i)
                      targets.push_back((*devices)[rng() % devices->size()]);
                  if (!pool.exec(kQueueCommands, org, targets)) error_ = "commands could not be queued";
              }
          }) {}
    // Joins the thread also when measure_fleet returns early from a failed round.
    ~Background() { finish(); }
    // Stops the work and gives its first error, or "".
    std::string finish() {
        stop_ = true;
        // Joining comes before error_ is read, because the thread writes it without a lock. A
        // second call finds nothing to join and returns the same text.
        if (thread_.joinable()) thread_.join();
        return error_;
    }

private:
    std::atomic<bool> stop_{false};
    std::string error_;
    // Must stay the last member: members are initialised in order, and the thread uses stop_ and
    // error_ as soon as it starts.
    std::thread thread_;
};

struct FleetRound {
    Round round;
    Tally tally;
};

// The terminals with their connections, which stay open from round to round as a terminal keeps its.
struct Fleet {
    // The two lists run in parallel: connections[i] belongs to terminals[i]. Connections are held
    // by pointer because they can be neither copied nor moved.
    std::vector<Terminal> terminals;
    std::vector<std::unique_ptr<Connection>> connections;
};

// One round of the whole fleet. Without a period every terminal runs its cycles back to back (the
// most the server gives); with one, each terminal starts a cycle every `period` seconds, the fleet's
// starts spread evenly over the period, so that the fleet offers a fixed rate of punches.
FleetRound fleet_round(const Options& o, Fleet& fleet, const std::vector<std::int32_t>& employees, int round,
                       std::optional<double> period) {
    const std::size_t n = fleet.terminals.size();
    std::vector<Tally> tallies(n);
    std::atomic<std::size_t> ready{0};
    std::atomic<bool> go{false};
    Clock::time_point start, end;
    // The body of one terminal's thread. It reads start and end only after seeing go, which is set
    // after both were written.
    auto run = [&](std::size_t i) {
        ready++;
        while (!go) std::this_thread::yield();
        // Spreads the first heartbeats over one period so that they do not arrive together: with
        // 10 terminals, terminal 5 polls first after 1 s.
        fleet.terminals[i].next_heartbeat =
            start + std::chrono::duration_cast<Clock::duration>(kHeartbeatEvery * (static_cast<double>(i) / static_cast<double>(n)));
        std::size_t next = i;
        long long sequence = 0;
        // Process, round and terminal make the prefix unique, and the sequence number completes
        // it, so no event id repeats within a run.
        const std::string prefix = "gw-" + std::to_string(::getpid()) + "-" + std::to_string(round) + "-" +
                                   std::to_string(i) + "-";
        for (long long k = 0;; ++k) {
            if (period) {
                // Cycle k of terminal i is due at period * (k + i/n). With a period of 2 s and 4
                // terminals, cycle 3 of terminal 1 is due 6.5 s after the start.
                auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                       *period * (static_cast<double>(k) + static_cast<double>(i) / static_cast<double>(n))));
                if (due >= end) break;
                // Returns at once when the due time has passed, so a late terminal runs its missed
                // cycles back to back and the offered number of punches is kept.
                std::this_thread::sleep_until(due);
            } else if (Clock::now() >= end) {
                break;
            }
            terminal_cycle(*fleet.connections[i], fleet.terminals[i], employees, next, n, prefix, sequence, tallies[i]);
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < n; ++i) threads.emplace_back(run, i);
    while (ready < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The clock starts once all threads are waiting, so their creation does not count.
    start = Clock::now();
    end = start + std::chrono::seconds(o.seconds);
    go = true;
    for (auto& t : threads) t.join();
    // Takes the time really used, including cycles that began before the end and ran past it,
    // because their punches are counted too.
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    FleetRound r;
    for (auto& t : tallies) {
        for (int k = 0; k < kCalls; ++k) r.tally.ms[k].insert(r.tally.ms[k].end(), t.ms[k].begin(), t.ms[k].end());
        r.tally.punches += t.punches;
        // Must come before the sum below, which ends the search for a first text. The text is that
        // of the lowest-numbered failing terminal, not of the earliest failure.
        if (t.failures > 0 && r.tally.failures == 0) r.tally.first_error = t.first_error;
        r.tally.failures += t.failures;
    }
    // The latencies are those of whole batches, while the rate counts single punches.
    r.round = round_of(r.tally.ms[kPunch], static_cast<double>(r.tally.punches) / seconds);
    return r;
}

// Registers one terminal per punch caller through the console, as an administrator would.
std::string register_fleet(const Options& o, const std::string& large_token, Fleet& fleet) {
    Connection c(o.server);
    const std::vector<std::string> session{"Cookie: ruvodev_session=" + large_token, "x-meeting-action: 1",
                                           "Content-Type: application/json"};
    for (int i = 0; i < o.punch_callers; ++i) {
        // The process id keeps the codes of separate runs apart.
        std::string body = json{{"device_code", "GW-" + std::to_string(::getpid()) + "-" + std::to_string(i)},
                                {"name", "基准终端" + std::to_string(i)},
                                {"device_type", "k230_edge"},
                                {"npu_threshold", 0.8}}
                               .dump();
        Answer a = c.call("POST", "/api/ta/devices", session, &body);
        json j = parsed(a);
        // A body that is not JSON has no "device_token" either, so it ends here with the raw text
        // in the error.
        if (a.status != 200 || !j.contains("device_token"))
            return "a terminal could not be registered: " + std::to_string(a.status) + " " + a.body.substr(0, 200);
        Terminal t;
        t.device_id = j["id"].get<std::int64_t>();
        t.token = j["device_token"].get<std::string>();
        fleet.terminals.push_back(std::move(t));
        fleet.connections.push_back(std::make_unique<Connection>(o.server));
    }
    return "";
}

// The punch reference with pgbench, per-transaction latencies from its log.
struct ReferenceResult {
    Summary summary;
    std::string error;
};

// Runs the script for each round and takes the rate from pgbench's output and the latencies from
// its logs. The caller must look at the error before using the summary.
ReferenceResult run_punch_reference(const Options& o, int clients) {
    ReferenceResult result;
    if (auto e = set_up_punch_reference(o); !e.empty()) {
        result.error = e;
        return result;
    }
    auto dir = std::filesystem::temp_directory_path() / ("tessaro-punch-ref-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path script = o.punch_reference;

    std::vector<Round> rounds;
    for (int r = 0; r < o.rounds; ++r) {
        const auto logs = dir / ("round" + std::to_string(r));
        std::filesystem::create_directories(logs);
        // pgbench is given no more threads than clients. The log prefix puts each round into its
        // own directory, so the logs of different rounds do not mix.
        auto run = run_program({o.pgbench, "-h", o.pg_host, "-p", o.pg_port, "-U", o.pg_user, "-n", "-f",
                                script.string(), "-c", std::to_string(clients), "-j",
                                std::to_string(std::min(o.load_threads, clients)), "-T", std::to_string(o.seconds),
                                "-l", "--log-prefix=" + (logs / "tx").string(), o.pgbench_database});
        // The number begins six characters on, after "tps = ". Output without it gives -1 and is
        // treated as a failure.
        auto at = run.output.find("tps = ");
        double tps = at == std::string::npos ? -1 : std::strtod(run.output.c_str() + at + 6, nullptr);
        if (run.status != 0 || tps <= 0) {
            result.error = "pgbench failed on the punch reference: " + run.output;
            // Leaves the loop rather than the function, so that the temporary directory is still
            // removed.
            break;
        }
        // Each log line: client, transaction, latency in microseconds, ...
        std::vector<double> ms;
        // With several threads pgbench writes one log per thread, so every file of the round is
        // read.
        for (const auto& file : std::filesystem::directory_iterator(logs)) {
            std::ifstream in(file.path());
            std::string line;
            while (std::getline(in, line)) {
                std::istringstream fields(line);
                long long client = 0, tx = 0, us = 0;
                // Lines that do not begin with three numbers are skipped. Microseconds become
                // milliseconds: 2500 gives 2.5.
                if (fields >> client >> tx >> us) ms.push_back(static_cast<double>(us) / 1000.0);
            }
        }
        rounds.push_back(round_of(ms, tps));
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    result.summary = summarise(std::move(rounds));
    return result;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The fleet's rounds with the library changing and commands queued meanwhile; the figure's measure, or
// the reason it has none.
struct FleetMeasure {
    // Empty exactly when error holds a reason.
    std::optional<Measure> measure;
    std::string error;
};

FleetMeasure measure_fleet(const Options& o, const db::DbPool& stats_pool, Fleet& fleet,
                           const std::vector<std::int32_t>& employees, const std::vector<std::int64_t>& device_ids,
                           std::optional<double> period, std::string key, std::string label) {
    std::fprintf(stderr, "[bench] %s; load average %s\n", label.c_str(), load_average().c_str());
    std::vector<Round> rounds;
    Tally all;
    // The counts are reset once, before the background work and the first round, so they cover all
    // rounds together and nothing from the set-up.
    reset_statement_counts(stats_pool);
    CpuWatch cpu(o.server_pid, o.postgres_pid);
    {
        Background background(stats_pool, o.large_org, &employees, &device_ids);
        for (int r = 0; r < o.rounds; ++r) {
            // Paced rounds are numbered from 100, so their event ids differ from those of the
            // back-to-back rounds, as long as there are at most 100 rounds.
            auto round = fleet_round(o, fleet, employees, r + (period ? 100 : 0), period);
            // A single failed call discards the whole figure, as failed calls would distort the
            // rate and the latencies.
            if (round.tally.failures > 0)
                return {std::nullopt, std::to_string(round.tally.failures) + " gateway calls failed, the first with: " +
                                          round.tally.first_error};
            rounds.push_back(round.round);
            for (int k = 0; k < kCalls; ++k)
                all.ms[k].insert(all.ms[k].end(), round.tally.ms[k].begin(), round.tally.ms[k].end());
            all.punches += round.tally.punches;
        }
        // The background work must have ended before the statement counts are read below.
        if (auto e = background.finish(); !e.empty()) return {std::nullopt, "the background work failed: " + e};
    }
    auto statements = statement_use(stats_pool);

    Measure m = measure_of(std::move(key), std::move(label), "punch/s", summarise(std::move(rounds)));
    m.extra["punches"] = all.punches;
    m.extra["batch_events"] = kBatchEvents;
    if (period) m.extra["cycle_period_s"] = *period;
    m.extra["load_average"] = load_average();
    json calls = json::object();
    for (int k = 0; k < kCalls; ++k)
        calls[kCallNames[k]] = {{"count", all.ms[k].size()},
                                {"p50_ms", percentile(all.ms[k], 50)},
                                {"p99_ms", percentile(all.ms[k], 99)}};
    m.extra["calls"] = std::move(calls);
    if (statements) add_statement_facts(m.extra, *statements, all.punches, "punch");
    cpu.add_facts(m.extra, all.punches, "punch");
    std::fprintf(stderr, "[bench] gateway calls: %s; load average %s\n", m.extra["calls"].dump().c_str(),
                 load_average().c_str());
    return {std::move(m), ""};
}

// The value of a reference measured earlier in the run.
std::optional<double> reference_value(const Report& report, const std::string& key) {
    // Looks the value up in the report's JSON form. An absent key gives no value, which callers
    // treat as not measured.
    const json all = report.json(json::object());
    for (const json& r : all["references"])
        if (r.value("key", std::string()) == key) return r.value("value", 0.0);
    return std::nullopt;
}

}  // namespace

std::string measure_gateway(const Options& o, const db::DbPool& stats_pool, const std::string& large_token,
                            const std::string& tpcb_reference, Report& report) {
    const int clients = o.punch_callers;
    // The punch figures measure the same reference with as many clients; it is measured here only
    // when they did not.
    if (!reference_value(report, "ref.punch_reference")) {
        std::fprintf(stderr, "[bench] device gateway: the punch reference with pgbench, %d clients\n", clients);
        auto reference = run_punch_reference(o, clients);
        if (!reference.error.empty()) return reference.error;
        report.add_reference(measure_of("ref.punch_reference",
                                        "punch reference transaction, " + std::to_string(clients) + " clients", "tx/s",
                                        reference.summary));
    }

    auto employees = stats_pool.query<std::int32_t>(kEmployees, o.large_org);
    if (!employees || employees->empty()) return "no employees in the large organisation";
    Fleet fleet;
    if (auto e = register_fleet(o, large_token, fleet); !e.empty()) return e;
    std::vector<std::int64_t> device_ids;
    for (const auto& t : fleet.terminals) device_ids.push_back(t.device_id);

    std::mt19937_64 rng(11);
    // Takes all employees when there are fewer than kSeededFaces.
    std::vector<std::int32_t> faces(
        employees->begin(),
        employees->begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(kSeededFaces, employees->size())));
    if (auto e = store_photos(stats_pool, o.large_org, faces, rng); !e.empty()) return "the face library: " + e;
    // The terminals were synced before the run: each holds the library up to its newest revision.
    auto latest = stats_pool.query_one<std::int64_t>(
        "SELECT coalesce(max(rev), 0) FROM ruvodev_native.user_face_profiles WHERE org_num = $1", o.large_org);
    if (!latest) return "the face library's revision: " + latest.error().message;
    // Has to follow the seeding. Otherwise the first polls would page through up to 1,000 photos,
    // 50 pages of 20, and the round would measure the initial sync.
    for (auto& t : fleet.terminals) t.since_rev = *latest;

    const std::string terminals = std::to_string(fleet.terminals.size()) + " terminals, batches of " +
                                  std::to_string(kBatchEvents);
    // As many punches as the fleet can get through, back to back.
    auto saturated = measure_fleet(o, stats_pool, fleet, *employees, device_ids, std::nullopt, "gateway.punch",
                                   "gateway punches, " + terminals);
    if (!saturated.measure) return saturated.error;
    // Copied before the measure is moved into the report below. The same rounds are reported
    // twice, against two references, and the copy drops the extra facts so that they appear once.
    Measure against_reference = *saturated.measure;
    against_reference.key = "gateway.punch_vs_reference";
    against_reference.label = "gateway punches (against the punch reference)";
    against_reference.extra = json::object();
    report.add_figure({std::move(*saturated.measure), tpcb_reference});
    report.add_figure({std::move(against_reference), std::string("ref.punch_reference")});

    // Half the TPC-B-like rate offered at a steady pace: the latency of the batches at that load.
    auto tpcb = reference_value(report, tpcb_reference);
    if (!tpcb || *tpcb <= 0) return "no TPC-B-like reference to pace the fleet by";
    const double rate = *tpcb / 2;
    // The period in which one batch from every terminal adds up to the wanted rate. With a
    // reference of 2,000 tx/s the rate is 1,000 punches/s; 50 terminals send 200 punches per
    // cycle, so the period is 0.2 s.
    const double period = static_cast<double>(fleet.terminals.size() * kBatchEvents) / rate;
    auto paced = measure_fleet(o, stats_pool, fleet, *employees, device_ids, period, "gateway.punch_paced",
                               "gateway punches offered at half TPC-B, " + terminals);
    if (!paced.measure) return paced.error;
    paced.measure->extra["offered_punches_per_s"] = rate;
    report.add_figure({std::move(*paced.measure), tpcb_reference});
    return "";
}

// "ref.tpcb" must already be in the report when this group runs; without it the paced figure ends
// with an error.
FigureGroup gateway_figures() {
    return {"device gateway", [](BenchContext& ctx) {
                return measure_gateway(ctx.options, ctx.stats_pool, ctx.large_token, "ref.tpcb", ctx.report);
            }};
}

}  // namespace tessaro::bench
