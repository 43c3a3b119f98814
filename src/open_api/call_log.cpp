#include "open_api/call_log.hpp"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/text.hpp"
#include "open_api/envelope.hpp"

namespace tessaro::open_api {

namespace {

// The rows of a batch in one statement: each row is inserted (its key reference kept only while the
// key exists, so that a key deleted meanwhile still gets its row), and each key's counters move by
// its rows, its last error being the text of its last failed row.
constexpr std::string_view kWriteLogRows = R"sql(
WITH e AS (
    SELECT * FROM unnest($1::int4[], $2::int8[], $3::text[], $4::text[], $5::text[], $6::text[], $7::text[],
                         $8::text[], $9::int4[], $10::bool[], $11::int4[], $12::text[], $13::text[], $14::text[])
           WITH ORDINALITY AS e(org_num, key_id, key_prefix, key_name, method, path, action, actor_ext_id,
                                status_code, ok, duration_ms, error_code, error_message, client_ip, n)
), logged AS (
    INSERT INTO ruvodev_native.api_key_logs
        (org_num, key_id, key_prefix, key_name, method, path, action, actor_ext_id, status_code, ok,
         duration_ms, error_code, error_message, client_ip)
    SELECT e.org_num, k.id, e.key_prefix, e.key_name, e.method, e.path, e.action, e.actor_ext_id, e.status_code,
           e.ok, e.duration_ms, e.error_code, e.error_message, e.client_ip
      FROM e LEFT JOIN ruvodev_native.api_keys k ON k.id = e.key_id
     ORDER BY e.n
), counts AS (
    SELECT key_id, org_num, count(*) AS calls, count(*) FILTER (WHERE NOT ok) AS failures,
           (array_agg(error_code || ': ' || error_message ORDER BY n DESC) FILTER (WHERE NOT ok))[1] AS last_error
      FROM e GROUP BY key_id, org_num
)
UPDATE ruvodev_native.api_keys k
   SET last_used_at = now(), request_count = k.request_count + c.calls, error_count = k.error_count + c.failures,
       last_error = coalesce(c.last_error, k.last_error)
  FROM counts c
 WHERE k.id = c.key_id AND k.org_num = c.org_num
)sql";

constexpr std::size_t kMaxMessageChars = 400;
constexpr std::size_t kQueueCapacity = 4096;
constexpr std::size_t kMaxBatch = 256;

thread_local ApiKeyLogScope* open_scope = nullptr;

// Text as a column can hold it: valid UTF-8 without NUL.
std::string storable(std::string_view s) {
    std::string out = text::make_valid_utf8(s);
    std::erase(out, '\0');
    return out;
}

std::string first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < s.size() && count < n; ++count) text::next_code_point(s, i);
    return std::string(s.substr(0, i));
}

bool is_ok_status(std::uint16_t status) { return (status >= 200 && status <= 299) || status == 304; }

void report_failed_write(const ApiKeyLogEntry& e) {
    auto phrase = reason_phrase(e.status);
    std::fprintf(stderr, "[open-api] log write failed for key Some(%lld), status %u %s\n",
                 static_cast<long long>(e.key_id), static_cast<unsigned>(e.status),
                 phrase.empty() ? "<unknown status code>" : std::string(phrase).c_str());
}

// Writes rows of one pool in one statement; false when the statement failed.
bool write_rows(const db::DbPool& pool, const ApiKeyLogEntry* rows, std::size_t count) {
    std::vector<std::int32_t> orgs, statuses, durations;
    std::vector<std::int64_t> keys;
    std::vector<bool> oks;
    std::vector<std::string> prefixes, names, methods, paths, actions, actors, codes, messages, ips;
    for (std::size_t i = 0; i < count; ++i) {
        const auto& e = rows[i];
        orgs.push_back(e.org_num);
        keys.push_back(e.key_id);
        prefixes.push_back(storable(e.key_prefix));
        names.push_back(storable(e.key_name));
        methods.push_back(storable(e.method));
        paths.push_back(storable(e.path));
        actions.push_back(storable(e.action));
        actors.push_back(storable(e.actor_ext_id));
        statuses.push_back(e.status);
        oks.push_back(is_ok_status(e.status));
        durations.push_back(e.duration_ms);
        codes.push_back(storable(e.error_code));
        messages.push_back(first_chars(storable(e.error_message), kMaxMessageChars));
        ips.push_back(storable(e.client_ip));
    }
    auto written = pool.exec(kWriteLogRows, orgs, keys, prefixes, names, methods, paths, actions, actors, statuses,
                             oks, durations, codes, messages, ips);
    return written.has_value();
}

// Writes a batch; when the batch fails, each row is tried on its own, so that one row the database
// refuses does not take the others with it, and each row that still fails leaves its line.
void write_batch(const std::vector<ApiKeyLogEntry>& batch) {
    if (batch.empty()) return;
    if (write_rows(batch.front().pool, batch.data(), batch.size())) return;
    if (batch.size() == 1) return report_failed_write(batch.front());
    for (const auto& entry : batch)
        if (!write_rows(entry.pool, &entry, 1)) report_failed_write(entry);
}

// Copies of one pool share its options object.
bool same_pool(const db::DbPool& a, const db::DbPool& b) {
    return a.valid() && b.valid() && &a.options() == &b.options();
}

class BackgroundWriter {
public:
    ~BackgroundWriter() {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
        // Rows still queued at the end of the process are written first, for a bounded time.
        bool drained = idle_.wait_for(lock, std::chrono::seconds(5), [&] { return queue_.empty() && !busy_; });
        lock.unlock();
        if (!worker_.joinable()) return;
        if (drained) worker_.join();
        else worker_.detach();
    }

    bool offer(ApiKeyLogEntry& entry) {
        std::lock_guard lock(mutex_);
        if (stopping_ || queue_.size() >= kQueueCapacity) return false;
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
        queue_.push_back(std::move(entry));
        ++queued_;
        wake_.notify_one();
        return true;
    }

    bool flush(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        std::uint64_t target = queued_;
        return idle_.wait_for(lock, timeout, [&] { return written_ >= target; });
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<ApiKeyLogEntry> queue_;
    std::uint64_t queued_ = 0, written_ = 0;
    bool stopping_ = false, busy_ = false;
    std::thread worker_;

    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) {
                idle_.notify_all();
                return;
            }
            std::vector<ApiKeyLogEntry> batch;
            while (!queue_.empty() && batch.size() < kMaxBatch && (batch.empty() || same_pool(batch.front().pool, queue_.front().pool))) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            busy_ = true;
            lock.unlock();
            write_batch(batch);
            lock.lock();
            busy_ = false;
            written_ += batch.size();
            idle_.notify_all();
        }
    }
};

BackgroundWriter& background_writer() {
    static BackgroundWriter writer;
    return writer;
}

}  // namespace

std::int32_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    auto now = std::chrono::steady_clock::now();
    if (now < start) return 0;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    return ms > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(ms);
}

ApiKeyLogScope::ApiKeyLogScope() : outer_(open_scope) { open_scope = this; }
ApiKeyLogScope::~ApiKeyLogScope() { open_scope = outer_; }

void ApiKeyLogScope::mark_logged() {
    if (open_scope) open_scope->logged_ = true;
}

void write_api_key_log(const ApiKeyLogEntry& entry) {
    // The call is the writer's once it tried: a row the database refused is not tried again by the
    // gate, so that a call leaves one row or one line on standard error, never two.
    ApiKeyLogScope::mark_logged();
    if (!write_rows(entry.pool, &entry, 1)) report_failed_write(entry);
}

http::Response log_open_api_error(const ApiKeyLogEntry& entry) {
    write_api_key_log(entry);
    return open_failure_response(OpenFailure{entry.status, entry.error_code, entry.error_message});
}

void queue_api_key_log(ApiKeyLogEntry entry) {
    ApiKeyLogScope::mark_logged();
    if (!background_writer().offer(entry)) write_api_key_log(entry);
}

bool flush_api_key_logs(std::chrono::milliseconds timeout) { return background_writer().flush(timeout); }

}  // namespace tessaro::open_api
