#include "core/db/pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "core/db/connect.hpp"
#include "core/env.hpp"

namespace tessaro::db {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// Settings

PoolSettings db_pool_settings() {
    PoolSettings s;
    std::uint32_t max = env::unsigned32("RUVODEV_DB_MAX_CONNECTIONS").value_or(40);
    s.max_connections = std::clamp<std::uint32_t>(max, 10, 200);
    if (auto min = env::unsigned32("RUVODEV_DB_MIN_CONNECTIONS"))
        s.min_connections = std::clamp<std::uint32_t>(*min, 1, s.max_connections);
    else
        s.min_connections = std::min<std::uint32_t>(s.max_connections, 4);
    std::uint64_t timeout = env::unsigned64("RUVODEV_DB_ACQUIRE_TIMEOUT_SECS").value_or(8);
    s.acquire_timeout_secs = std::clamp<std::uint64_t>(timeout, 2, 60);
    return s;
}

// ---------------------------------------------------------------------------------------------
// Rows

struct Rows::Data {
    PGresult* result = nullptr;
    explicit Data(PGresult* r) : result(r) {}
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;
    ~Data() { PQclear(result); }
};

std::size_t Rows::size() const { return data_ ? static_cast<std::size_t>(PQntuples(data_->result)) : 0; }
std::size_t Rows::columns() const { return data_ ? static_cast<std::size_t>(PQnfields(data_->result)) : 0; }

std::optional<std::string_view> Rows::cell(std::size_t row, std::size_t column) const {
    int r = static_cast<int>(row), c = static_cast<int>(column);
    if (PQgetisnull(data_->result, r, c)) return std::nullopt;
    return std::string_view(PQgetvalue(data_->result, r, c), static_cast<std::size_t>(PQgetlength(data_->result, r, c)));
}

std::string_view Rows::column_name(std::size_t column) const {
    if (!data_ || column >= columns()) return {};
    const char* name = PQfname(data_->result, static_cast<int>(column));
    return name ? std::string_view(name) : std::string_view();
}

std::uint64_t Rows::affected() const {
    if (!data_) return 0;
    const char* count = PQcmdTuples(data_->result);
    return count && *count ? std::strtoull(count, nullptr, 10) : 0;
}

// ---------------------------------------------------------------------------------------------
// Connections and the statements sent on them

// Statements are prepared on each connection the first time it runs them, so that PostgreSQL
// parses and analyses a statement once per connection and may keep a generic plan for it, instead
// of planning every call afresh (planning took most of the database time of short statements).
// The statement texts come from the code, so there are few of them; past the cap, further texts
// run unprepared rather than grow the server's memory.
inline constexpr std::size_t kPreparedPerConnection = 512;

// The test before use.
inline constexpr std::string_view kTestStatement = "SELECT 1";

// Looks statement texts up by view, so that a statement already prepared costs no copy of its text.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

namespace {

std::string trimmed_message(const char* text) {
    std::string message = text ? text : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return message;
}

// What a statement answered inside a pipeline after an earlier one failed in the same transaction:
// the server's own words for a statement sent to an aborted transaction.
DbError aborted_error() {
    return DbError{"ERROR:  current transaction is aborted, commands ignored until end of transaction block", "25P02"};
}

bool succeeded(ExecStatusType status) {
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY;
}

}  // namespace

struct Connection {
    PgConn pg;
    Clock::time_point created;
    Clock::time_point last_used;
    bool broken = false;
    // Not tested since it was handed out: its first statement is preceded by the test, in the same
    // round trip, and runs on another connection should the test fail.
    bool needs_test = false;
    // text -> name; a name is only here once its statement was prepared on the server.
    std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> prepared;
    std::size_t names_given = 0;

    bool open() const { return pg && PQstatus(pg.get()) == CONNECTION_OK; }

    DbError failure(const PGresult* result) {
        if (!open()) broken = true;
        if (result && PQresultStatus(result) == PGRES_PIPELINE_ABORTED) return aborted_error();
        std::string message = trimmed_message(result ? PQresultErrorMessage(result) : nullptr);
        if (message.empty()) message = trimmed_message(PQerrorMessage(pg.get()));
        if (message.empty()) message = "the connection to the database was lost";
        const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
        return DbError{std::move(message), state ? state : ""};
    }

    DbResult<Rows> outcome(PGresult* result) {
        if (result && succeeded(PQresultStatus(result))) return Rows(std::make_shared<const Rows::Data>(result));
        DbError e = failure(result);
        PQclear(result);
        return std::unexpected(std::move(e));
    }

    // A text without parameters, possibly several statements (the simple query protocol).
    DbResult<Rows> simple(const std::string& sql) {
        return outcome(PQexec(pg.get(), sql.c_str()));
    }

    // How each statement of a batch is sent: by its prepared name, prepared now under a new name, or
    // unprepared once the cap is reached.
    struct Plan {
        const std::string* name = nullptr;
        std::string new_name;
        bool prepare = false;
    };

    Plan plan_of(std::string_view sql) {
        Plan p;
        if (auto it = prepared.find(sql); it != prepared.end()) {
            p.name = &it->second;
        } else if (prepared.size() < kPreparedPerConnection) {
            p.new_name = "tessaro_" + std::to_string(++names_given);
            p.prepare = true;
        }
        return p;
    }

    // What to read back of a batch, in order: the test, the lead, then per statement its
    // preparation (if any) and its execution, and the synchronisation points.
    enum class Expect { test_prepare, test, lead, prepare, execute, sync };

    // A batch sent and not yet read back.
    struct Sent {
        std::span<const Statement> statements;
        DbResult<void>* lead_outcome = nullptr;
        bool* test_failed = nullptr;
        std::vector<Plan> plans;
        std::vector<std::vector<const char*>> values;
        std::vector<std::string> texts;  // unprepared and newly prepared texts need a NUL-terminated copy
        std::vector<Expect> expected;
        std::string test_name;  // the test's name, when it is prepared with this batch
        std::vector<DbResult<Rows>> out;
        bool done = false;  // `out` is whole: nothing (more) to read
    };

    // The connection gone or the exchange out of step: what was not answered fails with it.
    void lose(Sent& s) {
        DbError e = failure(nullptr);
        broken = true;
        // A connection lost before its test passed ran nothing: the caller runs it all again.
        if (needs_test && s.test_failed) *s.test_failed = true;
        if (s.lead_outcome && *s.lead_outcome) *s.lead_outcome = std::unexpected(e);
        while (s.out.size() < s.statements.size()) s.out.emplace_back(std::unexpected(e));
        s.done = true;
    }

    // Sends the statements in pipeline mode, without waiting for anything. `lead` (if any) is a
    // statement without parameters sent first, in the same synchronisation segment as the first
    // statement. `one_segment` sends every statement in one segment, which is how a transaction
    // block runs them anyway; otherwise each statement has a segment of its own, so that outside a
    // transaction each is committed, or fails, on its own.
    void send(Sent& s, const char* lead, bool one_segment) {
        const auto& statements = s.statements;
        s.out.reserve(statements.size());
        s.plans.reserve(statements.size());
        s.values.resize(statements.size());
        for (std::size_t i = 0; i < statements.size(); ++i) {
            for (const auto& p : statements[i].params) {
                // Text parameters travel as C strings; a NUL inside would silently cut the value short.
                if (p && p->find('\0') != std::string::npos) {
                    DbError nul{"invalid byte sequence for encoding \"UTF8\": 0x00", "22021"};
                    // Nothing is sent (not even the opening of the transaction): the statements fail
                    // and the transaction stays as it was.
                    if (s.lead_outcome) *s.lead_outcome = std::unexpected(nul);
                    for (std::size_t k = 0; k < statements.size(); ++k) s.out.emplace_back(std::unexpected(nul));
                    s.done = true;
                    return;
                }
                s.values[i].push_back(p ? p->c_str() : nullptr);
            }
        }

        PGconn* c = pg.get();
        if (PQenterPipelineMode(c) != 1) return lose(s);
        bool sent = true;
        if (needs_test) {
            // The test goes first, in a segment of its own; nothing after it counts unless it passes.
            // It is prepared like any statement, so that the server parses it once per connection.
            Plan test = plan_of(kTestStatement);
            if (test.prepare) {
                sent = PQsendPrepare(c, test.new_name.c_str(), kTestStatement.data(), 0, nullptr) == 1;
                s.expected.push_back(Expect::test_prepare);
                s.test_name = std::move(test.new_name);
                test.name = &s.test_name;
            }
            sent = sent &&
                   (test.name ? PQsendQueryPrepared(c, test.name->c_str(), 0, nullptr, nullptr, nullptr, 0)
                              : PQsendQueryParams(c, kTestStatement.data(), 0, nullptr, nullptr, nullptr, nullptr, 0)) == 1 &&
                   PQpipelineSync(c) == 1;
            s.expected.push_back(Expect::test);
            s.expected.push_back(Expect::sync);
        }
        if (lead) {
            sent = sent && PQsendQueryParams(c, lead, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
            s.expected.push_back(Expect::lead);
        }
        s.texts.reserve(statements.size());
        for (std::size_t i = 0; i < statements.size() && sent; ++i) {
            Plan& plan = s.plans.emplace_back(plan_of(statements[i].sql));
            int n = static_cast<int>(s.values[i].size());
            const char* const* v = s.values[i].empty() ? nullptr : s.values[i].data();
            if (plan.prepare) {
                const std::string& text = s.texts.emplace_back(statements[i].sql);
                sent = sent && PQsendPrepare(c, plan.new_name.c_str(), text.c_str(), 0, nullptr) == 1;
                s.expected.push_back(Expect::prepare);
                sent = sent && PQsendQueryPrepared(c, plan.new_name.c_str(), n, v, nullptr, nullptr, 0) == 1;
            } else if (plan.name) {
                sent = sent && PQsendQueryPrepared(c, plan.name->c_str(), n, v, nullptr, nullptr, 0) == 1;
            } else {
                const std::string& text = s.texts.emplace_back(statements[i].sql);
                sent = sent && PQsendQueryParams(c, text.c_str(), n, nullptr, v, nullptr, nullptr, 0) == 1;
            }
            s.expected.push_back(Expect::execute);
            if (!one_segment || i + 1 == statements.size()) {
                sent = sent && PQpipelineSync(c) == 1;
                s.expected.push_back(Expect::sync);
            }
        }
        if (statements.empty() && sent) {
            sent = PQpipelineSync(c) == 1;
            s.expected.push_back(Expect::sync);
        }
        if (!sent) lose(s);
    }

    // Reads back every result of a batch sent.
    void read(Sent& s) {
        if (s.done) return;
        PGconn* c = pg.get();
        std::size_t statement = 0;
        std::optional<DbError> prepare_failed;
        for (Expect e : s.expected) {
            if (e == Expect::sync) {
                PGresult* r = PQgetResult(c);
                if (!r) r = PQgetResult(c);
                bool in_step = r && PQresultStatus(r) == PGRES_PIPELINE_SYNC;
                PQclear(r);
                if (!in_step) return lose(s);
                continue;
            }
            // One result per command, then the end of its results.
            PGresult* r = PQgetResult(c);
            if (!r) return lose(s);
            if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
                PQclear(r);
                return lose(s);
            }
            while (PGresult* extra = PQgetResult(c)) PQclear(extra);
            if (e == Expect::test_prepare) {
                if (succeeded(PQresultStatus(r))) prepared.emplace(std::string(kTestStatement), s.test_name);
                PQclear(r);
                continue;
            }
            if (e == Expect::test) {
                bool passed = PQresultStatus(r) == PGRES_TUPLES_OK;
                PQclear(r);
                if (passed) {
                    needs_test = false;
                } else {
                    if (s.test_failed) *s.test_failed = true;
                    broken = true;
                }
                continue;
            }
            if (e == Expect::lead) {
                auto begun = outcome(r);
                if (s.lead_outcome)
                    *s.lead_outcome = begun ? DbResult<void>{} : DbResult<void>(std::unexpected(begun.error()));
                continue;
            }
            Plan& plan = s.plans[statement];
            if (e == Expect::prepare) {
                if (succeeded(PQresultStatus(r))) {
                    plan.name = &prepared.emplace(std::string(s.statements[statement].sql), plan.new_name).first->second;
                    PQclear(r);
                } else {
                    // Not kept: a text that could not be prepared yet (its table is missing) is
                    // prepared again at its next use.
                    prepare_failed = failure(r);
                    PQclear(r);
                }
                continue;
            }
            if (prepare_failed) {
                PQclear(r);
                s.out.emplace_back(std::unexpected(*prepare_failed));
                prepare_failed.reset();
            } else {
                s.out.push_back(outcome(r));
            }
            ++statement;
        }
        if (PQexitPipelineMode(c) != 1) broken = true;
        if (!open()) broken = true;
        s.done = true;
    }

    // Sends the statements and reads every result: one round trip.
    std::vector<DbResult<Rows>> batch(std::span<const Statement> statements, const char* lead, bool one_segment,
                                      DbResult<void>* lead_outcome, bool& test_failed) {
        Sent s;
        s.statements = statements;
        s.lead_outcome = lead_outcome;
        s.test_failed = &test_failed;
        send(s, lead, one_segment);
        read(s);
        return std::move(s.out);
    }

    // One statement, as a batch of one. An already prepared statement runs without pipeline mode.
    DbResult<Rows> run(const Statement& s, const char* lead, DbResult<void>* lead_outcome, bool& test_failed) {
        if (!lead && !needs_test) {
            if (auto it = prepared.find(s.sql); it != prepared.end()) {
                std::vector<const char*> values;
                values.reserve(s.params.size());
                for (const auto& p : s.params) {
                    if (p && p->find('\0') != std::string::npos)
                        return std::unexpected(DbError{"invalid byte sequence for encoding \"UTF8\": 0x00", "22021"});
                    values.push_back(p ? p->c_str() : nullptr);
                }
                return outcome(PQexecPrepared(pg.get(), it->second.c_str(), static_cast<int>(values.size()),
                                              values.empty() ? nullptr : values.data(), nullptr, nullptr, 0));
            }
        }
        auto results = batch(std::span<const Statement>(&s, 1), lead, true, lead_outcome, test_failed);
        return std::move(results.front());
    }
};

namespace {

// Rewrites the parsed URL as keyword=value text; the connection's own deadline replaces any
// connect_timeout of the URL.
std::string conninfo_of(PQconninfoOption* options) {
    std::string out;
    for (auto* o = options; o && o->keyword; ++o) {
        if (!o->val) continue;
        if (std::strcmp(o->keyword, "connect_timeout") == 0) continue;
        out += o->keyword;
        out += "='";
        for (const char* c = o->val; *c; ++c) {
            if (*c == '\'' || *c == '\\') out += '\\';
            out += *c;
        }
        out += "' ";
    }
    return out;
}

// Failures worth another try before the time-out: the server is not there yet.
bool is_transient(const std::string& message) {
    return message.find("Connection refused") != std::string::npos ||
           message.find("could not connect") != std::string::npos ||
           message.find("starting up") != std::string::npos ||
           message.find("timeout expired") != std::string::npos ||
           message.find("No such file or directory") != std::string::npos;
}

// How often the first caller waiting for the pool looks for a connection another request keeps
// unused (which it may take at once); one unused this long is tested again before its request takes
// it back.
constexpr auto kLeaseIdleLimit = std::chrono::milliseconds(200);
constexpr auto kLeaseRetest = std::chrono::seconds(1);

}  // namespace

// One request's kept connection. Once the slot holds a connection, the pool's mutex guards it.
struct RequestLease::Slot {
    std::shared_ptr<PoolImpl> pool;
    std::unique_ptr<Connection> conn;
    Clock::time_point kept_since;
};

namespace {
thread_local RequestLease::Slot* current_lease = nullptr;
}  // namespace

struct PoolImpl {
    std::string conninfo;
    PoolOptions options;

    std::mutex mutex;
    std::vector<std::unique_ptr<Connection>> idle;  // most recently used last
    std::uint32_t total = 0;                         // open and being opened
    struct Waiter {
        std::condition_variable cv;
        std::unique_ptr<Connection> conn;
        bool may_open = false;
    };
    std::deque<Waiter*> waiters;
    std::vector<RequestLease::Slot*> kept;  // the slots that hold a connection
    bool closing = false;
    std::condition_variable maintenance_cv;
    std::thread maintenance;

    ~PoolImpl() {
        {
            std::lock_guard lock(mutex);
            closing = true;
        }
        maintenance_cv.notify_all();
        if (maintenance.joinable()) maintenance.join();
    }

    DbResult<std::unique_ptr<Connection>> connect(Clock::time_point deadline) {
        auto pg = open_connection(conninfo, deadline);
        if (!pg) return std::unexpected(DbError{pg.error(), ""});
        auto c = std::make_unique<Connection>();
        c->pg = std::move(*pg);
        auto configured = c->simple(std::string(kSessionSettings));
        if (!configured) return std::unexpected(configured.error());
        c->created = c->last_used = Clock::now();
        return c;
    }

    bool expired(const Connection& c, Clock::time_point now) const {
        return c.broken || !c.open() || now - c.created >= options.max_lifetime;
    }

    bool passes_test(Connection& c) {
        if (!options.test_before_use) return true;
        c.needs_test = false;
        bool passed = false;
        if (auto it = c.prepared.find(kTestStatement); it != c.prepared.end())
            passed = c.outcome(PQexecPrepared(c.pg.get(), it->second.c_str(), 0, nullptr, nullptr, nullptr, 0)).has_value();
        else
            passed = c.simple(std::string(kTestStatement)).has_value();
        if (passed) return true;
        c.broken = true;
        return false;
    }

    // Gives a freed slot to the first waiter, who then opens a connection itself. Caller holds the mutex.
    void grant_slot_locked() {
        if (!waiters.empty() && total < options.limits.max_connections) {
            Waiter* w = waiters.front();
            waiters.pop_front();
            ++total;
            w->may_open = true;
            w->cv.notify_one();
        }
    }

    // Gives up a slot that holds no connection (one whose opening failed, or one just closed).
    void discard_slot() {
        std::lock_guard lock(mutex);
        --total;
        grant_slot_locked();
    }

    void discard(std::unique_ptr<Connection> c) {
        c.reset();  // closes the connection outside the lock
        discard_slot();
    }

    void release(std::unique_ptr<Connection> c) {
        auto now = Clock::now();
        if (expired(*c, now)) return discard(std::move(c));
        c->last_used = now;
        std::lock_guard lock(mutex);
        if (!waiters.empty()) {
            Waiter* w = waiters.front();
            waiters.pop_front();
            w->conn = std::move(c);
            w->cv.notify_one();
            return;
        }
        idle.push_back(std::move(c));
    }

    // A connection coming back from a statement or a transaction: kept for this thread's request
    // when its lease has none yet, else back to the pool.
    void give_back(const std::shared_ptr<PoolImpl>& self, std::unique_ptr<Connection> c) {
        RequestLease::Slot* slot = current_lease;
        if (slot && (!slot->pool || slot->pool.get() == this) && !expired(*c, Clock::now())) {
            std::lock_guard lock(mutex);
            // Kept only while nobody waits for the pool: a request that waits for something else
            // (reads of its own on other threads, say) must not hold a connection others wait for.
            if (!slot->conn && !closing && waiters.empty()) {
                slot->pool = self;
                slot->conn = std::move(c);
                slot->kept_since = Clock::now();
                kept.push_back(slot);
                return;
            }
        }
        release(std::move(c));
    }

    // The connection kept for this thread's request, if it is there. Caller holds the mutex.
    std::unique_ptr<Connection> take_kept_locked(RequestLease::Slot* slot) {
        std::erase(kept, slot);
        return std::move(slot->conn);
    }

    // A connection kept unused by another request, for a waiting caller. Caller holds the mutex.
    std::unique_ptr<Connection> take_unused_kept_locked() {
        for (RequestLease::Slot* slot : kept)
            if (slot != current_lease) return take_kept_locked(slot);
        return nullptr;
    }

    // A connection for a caller. An idle one is handed out untested when `defer_test`: the test then
    // travels with its first statement (see Connection::needs_test); otherwise it is tested here.
    DbResult<std::unique_ptr<Connection>> acquire(bool defer_test = true) {
        if (RequestLease::Slot* slot = current_lease; slot && slot->pool.get() == this) {
            std::unique_ptr<Connection> c;
            Clock::time_point since;
            {
                std::lock_guard lock(mutex);
                since = slot->kept_since;
                c = take_kept_locked(slot);
            }
            if (c) {
                // Tested when this request was given it (or along with its first statement); again
                // only after a long pause.
                auto now = Clock::now();
                if (!expired(*c, now)) {
                    if (now - since >= kLeaseRetest) c->needs_test = options.test_before_use;
                    return c;
                }
                discard(std::move(c));
            }
        }

        auto deadline = Clock::now() + std::chrono::seconds(options.limits.acquire_timeout_secs);
        std::optional<DbError> last_error;
        std::unique_lock lock(mutex);
        for (;;) {
            std::unique_ptr<Connection> c;
            bool open_new = false;
            if (waiters.empty() && !idle.empty()) {
                c = std::move(idle.back());
                idle.pop_back();
            } else if (waiters.empty() && total < options.limits.max_connections) {
                ++total;
                open_new = true;
            } else {
                Waiter w;
                waiters.push_back(&w);
                while (!w.conn && !w.may_open) {
                    // The first in line may take a connection that another request keeps unused.
                    if (waiters.front() == &w && !kept.empty()) {
                        if (auto unused = take_unused_kept_locked()) {
                            std::erase(waiters, &w);
                            w.conn = std::move(unused);
                            break;
                        }
                    }
                    auto wake = kept.empty() ? deadline : std::min(deadline, Clock::now() + kLeaseIdleLimit);
                    if (w.cv.wait_until(lock, wake) == std::cv_status::timeout && !w.conn && !w.may_open &&
                        Clock::now() >= deadline) {
                        std::erase(waiters, &w);
                        return std::unexpected(
                            last_error.value_or(DbError{"pool timed out while waiting for an open connection", ""}));
                    }
                }
                c = std::move(w.conn);
                open_new = w.may_open;
            }
            lock.unlock();
            if (open_new) {
                auto fresh = connect(deadline);
                if (fresh) return std::move(*fresh);
                last_error = fresh.error();
                discard_slot();
                if (!is_transient(last_error->message) || Clock::now() >= deadline)
                    return std::unexpected(*last_error);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            } else if (c) {
                if (!expired(*c, Clock::now())) {
                    if (defer_test) {
                        c->needs_test = options.test_before_use;
                        return c;
                    }
                    if (passes_test(*c)) return c;
                }
                discard(std::move(c));
            }
            if (Clock::now() >= deadline)
                return std::unexpected(last_error.value_or(DbError{"pool timed out while waiting for an open connection", ""}));
            lock.lock();
        }
    }

    // A further connection for a caller that holds one already: an idle one, or a new one while the
    // pool is below its limit; none when either would mean waiting behind others.
    std::unique_ptr<Connection> try_acquire() {
        {
            std::lock_guard lock(mutex);
            if (!waiters.empty()) return nullptr;
            if (!idle.empty()) {
                auto c = std::move(idle.back());
                idle.pop_back();
                if (!expired(*c, Clock::now())) {
                    c->needs_test = options.test_before_use;
                    return c;
                }
                --total;
                // An expired one is closed below, outside the lock, and no other is tried.
                c.reset();
                grant_slot_locked();
                return nullptr;
            }
            if (total >= options.limits.max_connections) return nullptr;
            ++total;
        }
        auto fresh = connect(Clock::now() + std::chrono::seconds(options.limits.acquire_timeout_secs));
        if (fresh) return std::move(*fresh);
        discard_slot();
        return nullptr;
    }

    // Closes connections past their idle time (above the minimum) or their life span, and opens
    // connections up to the minimum.
    void maintain() {
        std::unique_lock lock(mutex);
        while (!closing) {
            maintenance_cv.wait_for(lock, std::chrono::seconds(1));
            if (closing) break;
            auto now = Clock::now();
            std::vector<std::unique_ptr<Connection>> doomed;
            for (auto it = idle.begin(); it != idle.end();) {
                bool too_old = expired(**it, now);
                bool too_idle = now - (*it)->last_used >= options.idle_timeout && total - doomed.size() > options.limits.min_connections;
                if (too_old || too_idle) {
                    doomed.push_back(std::move(*it));
                    it = idle.erase(it);
                } else {
                    ++it;
                }
            }
            total -= static_cast<std::uint32_t>(doomed.size());
            for (std::size_t i = 0; i < doomed.size(); ++i) grant_slot_locked();
            std::uint32_t missing = total < options.limits.min_connections ? options.limits.min_connections - total : 0;
            total += missing;
            lock.unlock();
            doomed.clear();
            for (std::uint32_t i = 0; i < missing; ++i) {
                auto c = connect(Clock::now() + std::chrono::seconds(options.limits.acquire_timeout_secs));
                if (c)
                    release(std::move(*c));
                else
                    discard_slot();
            }
            lock.lock();
        }
    }
};

// ---------------------------------------------------------------------------------------------
// The request lease

RequestLease::RequestLease() {
    if (current_lease) return;
    slot_ = std::make_unique<Slot>();
    current_lease = slot_.get();
}

RequestLease::~RequestLease() {
    if (!slot_) return;
    current_lease = nullptr;
    if (!slot_->pool) return;
    std::unique_ptr<Connection> c;
    {
        std::lock_guard lock(slot_->pool->mutex);
        c = slot_->pool->take_kept_locked(slot_.get());
    }
    if (c) slot_->pool->release(std::move(c));
}

// ---------------------------------------------------------------------------------------------
// Executor

// A transaction is opened with its first statement, in the same round trip.
enum class Block { none, pending, open, ended };

struct Executor::State {
    std::shared_ptr<PoolImpl> pool;
    std::unique_ptr<Connection> conn;
    Block block = Block::none;  // none: single statements outside a transaction

    ~State() {
        if (!conn) return;
        if (block == Block::open) {
            // An open transaction is rolled back here.
            if (!conn->simple("ROLLBACK")) conn->broken = true;
        }
        if (!conn->open()) conn->broken = true;
        if (pool) pool->give_back(pool, std::move(conn));
    }

    bool ended() const { return !conn || block == Block::ended; }

    // The text that opens the transaction before the next statement, when it is not open yet.
    const char* lead() { return block == Block::pending ? "BEGIN" : nullptr; }

    DbResult<void> note_begun(const DbResult<void>& begun) {
        if (block != Block::pending) return {};
        if (!begun) return begun;
        block = Block::open;
        return {};
    }

    // The connection failed the test that went with its first statement: nothing ran on it, so the
    // statement runs again on a connection tested beforehand.
    DbResult<void> replace_connection() {
        pool->discard(std::move(conn));
        auto c = pool->acquire(false);
        if (!c) return std::unexpected(std::move(c).error());
        conn = std::move(*c);
        return {};
    }

    // Sends by `send_once` (the statement or the batch of `count`), opening the transaction with it
    // and running it once more when the test that went with it failed.
    template <class Send>
    auto send(std::size_t count, Send send_once)
        -> decltype(send_once(std::declval<const char*>(), std::declval<DbResult<void>*>(), std::declval<bool&>())) {
        using Out = decltype(send_once(nullptr, nullptr, std::declval<bool&>()));
        for (int attempt = 0;; ++attempt) {
            DbResult<void> begun;
            bool test_failed = false;
            const char* lead_text = lead();
            Out out = send_once(lead_text, lead_text ? &begun : nullptr, test_failed);
            if (test_failed && attempt == 0) {
                if (auto replaced = replace_connection(); !replaced) return failed_as<Out>(replaced.error(), count);
                continue;
            }
            if (lead_text) {
                if (auto b = note_begun(begun); !b) return failed_as<Out>(b.error(), count);
            }
            return out;
        }
    }

    template <class Out>
    static Out failed_as(const DbError& e, std::size_t count) {
        if constexpr (std::is_same_v<Out, DbResult<Rows>>)
            return std::unexpected(e);
        else
            return Out(count, DbResult<Rows>(std::unexpected(e)));
    }
};

DbResult<Rows> Executor::run(std::string_view sql, const std::vector<Param>& params) {
    if (!state_ || state_->ended()) return std::unexpected(DbError{"the transaction has already ended", ""});
    State& s = *state_;
    Statement one{sql, params};
    return s.send(1, [&](const char* lead, DbResult<void>* begun, bool& test_failed) {
        return s.conn->run(one, lead, begun, test_failed);
    });
}

std::vector<DbResult<Rows>> Executor::run_together(std::span<const Statement> statements) {
    if (!state_ || state_->ended()) {
        return std::vector<DbResult<Rows>>(statements.size(),
                                           std::unexpected(DbError{"the transaction has already ended", ""}));
    }
    State& s = *state_;
    // Inside a transaction every statement goes in one segment; outside, each in its own.
    return s.send(statements.size(), [&](const char* lead, DbResult<void>* begun, bool& test_failed) {
        return s.conn->batch(statements, lead, s.block != Block::none, begun, test_failed);
    });
}

DbResult<void> Executor::exec_script(std::string_view sql) {
    if (!state_ || state_->ended()) return std::unexpected(DbError{"the transaction has already ended", ""});
    State& s = *state_;
    if (s.conn->needs_test && !s.pool->passes_test(*s.conn)) {
        if (auto replaced = s.replace_connection(); !replaced) return std::unexpected(replaced.error());
    }
    // A text of several statements cannot be pipelined; the transaction is opened by the same text.
    std::string text = s.block == Block::pending ? "BEGIN;\n" + std::string(sql) : std::string(sql);
    auto done = s.conn->simple(text);
    if (s.block == Block::pending) {
        // The transaction is open whether or not the script succeeded after BEGIN; only a lost
        // connection leaves it unopened, and that connection is not used again.
        s.block = Block::open;
    }
    if (!done) return std::unexpected(done.error());
    return {};
}

namespace {

// The connection of a transaction that has ended goes back at once (to the request's lease, or to
// the pool), not when the Tx object goes out of scope: a caller that commits and then runs more
// statements on the pool while its Tx is still in scope must not hold a second connection idle.
void give_back_ended(Executor::State& state) {
    if (!state.conn) return;
    if (!state.conn->open()) state.conn->broken = true;
    if (state.pool) state.pool->give_back(state.pool, std::move(state.conn));
}

// Ends the transaction by `command` (COMMIT or ROLLBACK). Either way the transaction is over
// afterwards and its connection goes back; a failure marks the connection for testing before its
// next use.
DbResult<void> end_transaction(Executor::State& state, const char* command) {
    if (state.block == Block::pending) {  // nothing ran: there is nothing to end
        state.block = Block::ended;
        give_back_ended(state);
        return {};
    }
    state.block = Block::ended;
    auto done = state.conn->simple(command);
    if (!done) {
        if (!state.conn->open()) state.conn->broken = true;
        give_back_ended(state);
        return std::unexpected(done.error());
    }
    give_back_ended(state);
    return {};
}

}  // namespace

DbResult<void> Tx::commit() {
    if (!state_ || state_->ended()) return std::unexpected(DbError{"the transaction has already ended", ""});
    return end_transaction(*state_, "COMMIT");
}

DbResult<void> Tx::rollback() {
    if (!state_ || state_->ended()) return {};
    return end_transaction(*state_, "ROLLBACK");
}

// ---------------------------------------------------------------------------------------------
// DbPool

DbResult<DbPool> DbPool::open(const std::string& url, PoolOptions options) {
    char* parse_error = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(url.c_str(), &parse_error);
    if (!parsed) {
        std::string message = parse_error ? parse_error : "invalid connection URL";
        if (parse_error) PQfreemem(parse_error);
        while (!message.empty() && message.back() == '\n') message.pop_back();
        return std::unexpected(DbError{"configuration error: " + message, ""});
    }
    auto impl = std::make_shared<PoolImpl>();
    impl->conninfo = conninfo_of(parsed);
    PQconninfoFree(parsed);
    impl->options = options;

    // Eager start: the minimum of connections, then one tested checkout, within one deadline.
    auto deadline = Clock::now() + std::chrono::seconds(options.limits.acquire_timeout_secs);
    for (std::uint32_t i = 0; i < options.limits.min_connections; ++i) {
        DbResult<std::unique_ptr<Connection>> c = std::unexpected(DbError{});
        for (;;) {
            c = impl->connect(deadline);
            if (c || !is_transient(c.error().message) || Clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!c) return std::unexpected(c.error());
        {
            std::lock_guard lock(impl->mutex);
            ++impl->total;
        }
        impl->release(std::move(*c));
    }
    DbPool pool;
    pool.impl_ = impl;
    {
        auto probe = pool.single();
        if (!probe) return std::unexpected(probe.error());
    }
    impl->maintenance = std::thread([raw = impl.get()] { raw->maintain(); });
    return pool;
}

template <class Kind, class Context>
DbResult<Kind> DbPool::lease() const {
    auto c = impl_->acquire();
    if (!c) return std::unexpected(std::move(c).error());
    Kind executor;
    auto& state = executor.state_;
    state = std::make_shared<Executor::State>();
    state->pool = impl_;
    state->conn = std::move(*c);
    state->block = Context::value;
    return executor;
}

namespace {
struct InTransaction {
    static constexpr Block value = Block::pending;
};
struct Autocommit {
    static constexpr Block value = Block::none;
};
}  // namespace

DbResult<Tx> DbPool::begin() const { return lease<Tx, InTransaction>(); }

DbResult<DbPool::Single> DbPool::single() const { return lease<Single, Autocommit>(); }

std::vector<std::vector<DbResult<Rows>>> DbPool::run_side_by_side(std::span<const std::vector<Statement>> groups) const {
    std::vector<std::vector<DbResult<Rows>>> results(groups.size());
    auto fail_all = [&](const DbError& e) {
        for (std::size_t g = 0; g < groups.size(); ++g)
            results[g].assign(groups[g].size(), DbResult<Rows>(std::unexpected(e)));
        return results;
    };
    if (groups.empty()) return results;
    auto first = impl_->acquire();
    if (!first) return fail_all(first.error());

    // Every group that gets a connection of its own is sent at once; the others wait for the first
    // connection, so that no caller waits for a second connection while it holds one.
    std::vector<std::unique_ptr<Connection>> conns;
    conns.push_back(std::move(*first));
    std::vector<std::size_t> on;  // group -> connection
    for (std::size_t g = 0; g < groups.size(); ++g) {
        std::size_t k = 0;
        if (g > 0)
            if (auto more = impl_->try_acquire()) {
                conns.push_back(std::move(more));
                k = conns.size() - 1;
            }
        on.push_back(k);
    }
    std::vector<Connection::Sent> sent(groups.size());
    std::vector<char> test_failed(groups.size(), 0);
    std::vector<bool> taken(conns.size(), false);
    std::vector<std::size_t> later;  // groups that share a connection already in use
    auto send_group = [&](std::size_t g) {
        sent[g].statements = groups[g];
        sent[g].test_failed = reinterpret_cast<bool*>(&test_failed[g]);
        conns[on[g]]->send(sent[g], nullptr, false);
    };
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (taken[on[g]]) {
            later.push_back(g);
            continue;
        }
        taken[on[g]] = true;
        send_group(g);
    }
    for (std::size_t g = 0; g < groups.size(); ++g)
        if (std::find(later.begin(), later.end(), g) == later.end()) conns[on[g]]->read(sent[g]);
    for (std::size_t g : later) {
        send_group(g);
        conns[on[g]]->read(sent[g]);
    }

    // A connection that failed the test that went first ran nothing: its groups run again on a
    // tested one, taken once the others are given back.
    std::vector<std::size_t> again;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (test_failed[g])
            again.push_back(g);
        else
            results[g] = std::move(sent[g].out);
    }
    for (auto& c : conns) impl_->give_back(impl_, std::move(c));
    if (!again.empty()) {
        auto fresh = impl_->acquire(false);
        for (std::size_t g : again) {
            if (!fresh) {
                results[g].assign(groups[g].size(), DbResult<Rows>(std::unexpected(fresh.error())));
                continue;
            }
            bool failed_again = false;
            results[g] = (*fresh)->batch(groups[g], nullptr, false, nullptr, failed_again);
        }
        if (fresh) impl_->give_back(impl_, std::move(*fresh));
    }
    return results;
}

PoolStats DbPool::stats() const {
    std::lock_guard lock(impl_->mutex);
    return PoolStats{impl_->total, static_cast<std::uint32_t>(impl_->idle.size()),
                     static_cast<std::uint32_t>(impl_->waiters.size())};
}

const PoolOptions& DbPool::options() const { return impl_->options; }

}  // namespace tessaro::db
