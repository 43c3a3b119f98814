#include "core/db/pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <libpq-fe.h>
#include <pqxx/pqxx>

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
    pqxx::result result;
};

std::size_t Rows::size() const { return data_ ? data_->result.size() : 0; }
std::size_t Rows::columns() const { return data_ ? static_cast<std::size_t>(data_->result.columns()) : 0; }

std::optional<std::string_view> Rows::cell(std::size_t row, std::size_t column) const {
    const auto& f = data_->result[static_cast<pqxx::result::size_type>(row)][static_cast<pqxx::row::size_type>(column)];
    if (f.is_null()) return std::nullopt;
    return std::string_view(f.c_str(), f.size());
}

std::string_view Rows::column_name(std::size_t column) const {
    if (!data_ || column >= columns()) return {};
    return data_->result.column_name(static_cast<pqxx::row::size_type>(column));
}

std::uint64_t Rows::affected() const { return data_ ? data_->result.affected_rows() : 0; }

// ---------------------------------------------------------------------------------------------
// Pool internals

// Statements are prepared on each connection the first time it runs them, so that PostgreSQL
// parses and analyses a statement once per connection and may keep a generic plan for it, instead
// of planning every call afresh (planning took most of the database time of short statements).
// The statement texts come from the code, so there are few of them; past the cap, further texts
// run unprepared rather than grow the server's memory.
inline constexpr std::size_t kPreparedPerConnection = 512;

// Looks statement texts up by view, so that a statement already prepared costs no copy of its text.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Connection {
    std::unique_ptr<PgConnection> conn;
    Clock::time_point created;
    Clock::time_point last_used;
    bool broken = false;
    std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> prepared;  // text -> name

    // The name of the statement prepared for `sql`, or nullptr when it runs unprepared.
    const std::string* prepared_name(std::string_view sql) {
        if (auto it = prepared.find(sql); it != prepared.end()) return &it->second;
        if (prepared.size() >= kPreparedPerConnection) return nullptr;
        std::string name = "tessaro_" + std::to_string(prepared.size() + 1);
        std::string text(sql);
        conn->prepare(name, text);  // sent to the server with its first use
        return &prepared.emplace(std::move(text), std::move(name)).first->second;
    }
};

namespace {

DbError error_from(const std::exception& e) {
    std::string message = e.what();
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    std::string state;
    if (auto* sql = dynamic_cast<const pqxx::sql_error*>(&e)) state = sql->sqlstate();
    return DbError{std::move(message), std::move(state)};
}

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
        try {
            auto c = std::make_unique<Connection>();
            c->conn = open_connection(conninfo, deadline);
            configure(*c->conn);
            c->created = c->last_used = Clock::now();
            return c;
        } catch (const std::exception& e) {
            return std::unexpected(error_from(e));
        }
    }

    static void configure(pqxx::connection_base& conn) {
        pqxx::nontransaction tx(conn);
        tx.exec(std::string(kSessionSettings));
        tx.commit();
    }

    bool expired(const Connection& c, Clock::time_point now) const {
        return c.broken || !c.conn || !c.conn->is_open() || now - c.created >= options.max_lifetime;
    }

    bool passes_test(Connection& c) {
        if (!options.test_before_use) return true;
        try {
            pqxx::nontransaction tx(*c.conn);
            tx.exec("SELECT 1");
            return true;
        } catch (const std::exception&) {
            return false;
        }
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

    DbResult<std::unique_ptr<Connection>> acquire() {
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
                    if (w.cv.wait_until(lock, deadline) == std::cv_status::timeout && !w.conn && !w.may_open) {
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
                if (!expired(*c, Clock::now()) && passes_test(*c)) return c;
                discard(std::move(c));
            }
            if (Clock::now() >= deadline)
                return std::unexpected(last_error.value_or(DbError{"pool timed out while waiting for an open connection", ""}));
            lock.lock();
        }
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
// Executor

struct Executor::State {
    std::shared_ptr<PoolImpl> pool;
    std::unique_ptr<Connection> conn;
    std::unique_ptr<pqxx::transaction_base> tx;

    ~State() {
        try {
            tx.reset();  // an open transaction is rolled back here
        } catch (...) {
            if (conn) conn->broken = true;
        }
        if (conn && pool) {
            if (conn->conn && !conn->conn->is_open()) conn->broken = true;
            pool->release(std::move(conn));
        }
    }

    void note_failure() {
        if (conn && conn->conn && !conn->conn->is_open()) conn->broken = true;
    }
};

DbResult<Rows> Executor::run(std::string_view sql, const std::vector<Param>& params) {
    if (!state_ || !state_->tx) return std::unexpected(DbError{"the transaction has already ended", ""});
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) {
        // Text parameters travel as C strings; a NUL inside would silently cut the value short.
        if (p && p->find('\0') != std::string::npos)
            return std::unexpected(DbError{"invalid byte sequence for encoding \"UTF8\": 0x00", "22021"});
        values.push_back(p ? p->c_str() : nullptr);
    }
    try {
        auto data = std::make_shared<Rows::Data>();
        auto params_of_call = pqxx::prepare::make_dynamic_params(values);
        if (const std::string* name = state_->conn->prepared_name(sql))
            data->result = state_->tx->exec_prepared(*name, params_of_call);
        else
            data->result = state_->tx->exec_params(std::string(sql), params_of_call);
        return Rows(std::move(data));
    } catch (const std::exception& e) {
        state_->note_failure();
        return std::unexpected(error_from(e));
    }
}

DbResult<void> Executor::exec_script(std::string_view sql) {
    if (!state_ || !state_->tx) return std::unexpected(DbError{"the transaction has already ended", ""});
    try {
        state_->tx->exec(std::string(sql));
        return {};
    } catch (const std::exception& e) {
        state_->note_failure();
        return std::unexpected(error_from(e));
    }
}

namespace {

// Ends the transaction by `end` (commit or abort). Either way the transaction is over afterwards,
// and a failure marks the connection for testing before its next use.
template <class End>
DbResult<void> end_transaction(Executor::State& state, End end) {
    try {
        end(*state.tx);
        state.tx.reset();
        return {};
    } catch (const std::exception& e) {
        state.note_failure();
        state.tx.reset();
        return std::unexpected(error_from(e));
    }
}

}  // namespace

DbResult<void> Tx::commit() {
    if (!state_ || !state_->tx) return std::unexpected(DbError{"the transaction has already ended", ""});
    return end_transaction(*state_, [](pqxx::transaction_base& tx) { tx.commit(); });
}

DbResult<void> Tx::rollback() {
    if (!state_ || !state_->tx) return {};
    return end_transaction(*state_, [](pqxx::transaction_base& tx) { tx.abort(); });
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
    try {
        state->tx = std::make_unique<Context>(*state->conn->conn);
    } catch (const std::exception& e) {
        state->note_failure();
        return std::unexpected(error_from(e));
    }
    return executor;
}

DbResult<Tx> DbPool::begin() const { return lease<Tx, pqxx::work>(); }

DbResult<DbPool::Single> DbPool::single() const { return lease<Single, pqxx::nontransaction>(); }

PoolStats DbPool::stats() const {
    std::lock_guard lock(impl_->mutex);
    return PoolStats{impl_->total, static_cast<std::uint32_t>(impl_->idle.size()),
                     static_cast<std::uint32_t>(impl_->waiters.size())};
}

const PoolOptions& DbPool::options() const { return impl_->options; }

}  // namespace tessaro::db
