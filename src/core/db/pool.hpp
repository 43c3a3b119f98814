#pragma once
// The shared pool of PostgreSQL connections and the typed statement interface that handlers use.
//
// Limits come from the environment (db_pool_settings). Waiting callers are served in arrival order
// up to the acquire time-out; a connection is tested before each use, lives at most 1800 s, is closed
// after 300 idle seconds above the minimum, and starts with the session settings of
// configure_db_session (30 s statements, 60 s idle transactions, 10 s lock waits). While a
// RequestLease lives on a thread (the server keeps one around every request), the thread's
// checkouts share one tested connection (see RequestLease).
//
//     TRY(auto tx, pool.begin());
//     TRY(auto rows, tx.query<std::int64_t, std::string>(kSelectNames, org_num));
//     for (auto& [id, name] : rows) ...
//     TRY_DO(tx.commit());

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/db/error.hpp"
#include "core/db/params.hpp"
#include "core/db/rows.hpp"

namespace tessaro::db {

struct PoolSettings {
    std::uint64_t acquire_timeout_secs = 8;
    std::uint32_t max_connections = 40;
    std::uint32_t min_connections = 4;
};

// Reads RUVODEV_DB_MAX_CONNECTIONS (10..200, default 40), RUVODEV_DB_MIN_CONNECTIONS (1..max,
// default min(max, 4)) and RUVODEV_DB_ACQUIRE_TIMEOUT_SECS (2..60, default 8) each time it is called.
PoolSettings db_pool_settings();

inline constexpr std::string_view kSessionSettings =
    "SET statement_timeout = '30s';\n"
    "SET idle_in_transaction_session_timeout = '60s';\n"
    "SET lock_timeout = '10s';";

struct PoolOptions {
    PoolSettings limits;
    std::chrono::seconds max_lifetime{1800};
    std::chrono::seconds idle_timeout{300};
    bool test_before_use = true;
};

struct PoolStats {
    std::uint32_t size = 0;  // open connections, in use or idle
    std::uint32_t idle = 0;
    std::uint32_t waiting = 0;
};

struct PoolImpl;
struct Connection;

// One statement with its bound values, for Executor::run_together.
struct Statement {
    std::string_view sql;
    std::vector<Param> params;
};

template <class... Args>
Statement statement(std::string_view sql, const Args&... args) {
    return Statement{sql, make_params(args...)};
}

// Runs statements on one connection; the base of transactions and of single statements on the pool.
class Executor {
public:
    template <class... Cols>
    using RowType = std::conditional_t<sizeof...(Cols) == 1, std::tuple_element_t<0, std::tuple<Cols...>>,
                                       std::tuple<Cols...>>;

    // The result's rows as given by the server.
    DbResult<Rows> run(std::string_view sql, const std::vector<Param>& params);
    // Several statements in one text, without parameters (the simple query protocol).
    DbResult<void> exec_script(std::string_view sql);
    // Statements sent together and answered in one round trip, one result each, in their order. Each
    // runs as it would have run alone after the ones before it: a failure changes what follows only
    // as it would have one statement after another (inside a transaction, by aborting it).
    std::vector<DbResult<Rows>> run_together(std::span<const Statement> statements);

    template <class... Args>
    DbResult<std::uint64_t> exec(std::string_view sql, const Args&... args) {
        return affected_of(run(sql, make_params(args...)));
    }

    // Every row as a tuple of the named column types (or the bare value for one column).
    template <class... Cols, class... Args>
    auto query(std::string_view sql, const Args&... args) -> DbResult<std::vector<RowType<Cols...>>> {
        return all_rows<Cols...>(run(sql, make_params(args...)));
    }

    // The first row, if any.
    template <class... Cols, class... Args>
    auto query_opt(std::string_view sql, const Args&... args) -> DbResult<std::optional<RowType<Cols...>>> {
        return first_row<Cols...>(run(sql, make_params(args...)));
    }

    // Exactly one row; none is an error.
    template <class... Cols, class... Args>
    auto query_one(std::string_view sql, const Args&... args) -> DbResult<RowType<Cols...>> {
        return one_row<Cols...>(run(sql, make_params(args...)));
    }

    // The same readings of a result already at hand (one of run_together's).
    static DbResult<std::uint64_t> affected_of(const DbResult<Rows>& rows) {
        if (!rows) return std::unexpected(rows.error());
        return rows->affected();
    }
    template <class... Cols>
    static DbResult<std::vector<RowType<Cols...>>> all_rows(const DbResult<Rows>& rows) {
        if (!rows) return std::unexpected(rows.error());
        std::vector<RowType<Cols...>> out;
        out.reserve(rows->size());
        for (std::size_t r = 0; r < rows->size(); ++r) {
            auto row = read_row<Cols...>(*rows, r);
            if (!row) return std::unexpected(std::move(row).error());
            out.push_back(std::move(*row));
        }
        return out;
    }
    template <class... Cols>
    static DbResult<std::optional<RowType<Cols...>>> first_row(const DbResult<Rows>& rows) {
        if (!rows) return std::unexpected(rows.error());
        if (rows->empty()) return std::optional<RowType<Cols...>>();
        auto row = read_row<Cols...>(*rows, 0);
        if (!row) return std::unexpected(std::move(row).error());
        return std::optional<RowType<Cols...>>(std::move(*row));
    }
    template <class... Cols>
    static DbResult<RowType<Cols...>> one_row(const DbResult<Rows>& rows) {
        auto row = first_row<Cols...>(rows);
        if (!row) return std::unexpected(std::move(row).error());
        if (!*row) return std::unexpected(DbError{"no rows returned by a query that expected to return at least one row", ""});
        return std::move(**row);
    }

    template <class... Cols>
    static DbResult<RowType<Cols...>> read_row(const Rows& rows, std::size_t r) {
        if (rows.columns() < sizeof...(Cols))
            return std::unexpected(DbError{"query returned fewer columns than expected", ""});
        std::tuple<Cols...> values;
        std::size_t failed = sizeof...(Cols);
        read_columns(rows, r, values, failed, std::index_sequence_for<Cols...>{});
        if (failed != sizeof...(Cols))
            return std::unexpected(DbError{"error occurred while decoding column " + std::to_string(failed) + " (" +
                                               std::string(rows.column_name(failed)) + ")",
                                           ""});
        if constexpr (sizeof...(Cols) == 1)
            return std::move(std::get<0>(values));
        else
            return values;
    }

    // The leased connection and its open statement context; defined where the client library is.
    struct State;

protected:
    Executor() = default;
    std::shared_ptr<State> state_;

private:
    template <class Tuple, std::size_t... I>
    static void read_columns(const Rows& rows, std::size_t r, Tuple& values, std::size_t& failed,
                             std::index_sequence<I...>) {
        (void)((convert::from_text(rows.cell(r, I), std::get<I>(values)) || (failed = I, false)) && ...);
    }
};

// One transaction on a pooled connection. Rolled back unless committed; the connection returns to
// the pool when the transaction ends.
class Tx : public Executor {
public:
    DbResult<void> commit();
    DbResult<void> rollback();

private:
    friend class DbPool;
    Tx() = default;
};

// A shared handle: copies share one pool. Safe from any thread.
class DbPool {
public:
    // Checks the URL, opens the minimum of connections and hands out and takes back one tested
    // connection, all within the acquire time-out.
    static DbResult<DbPool> open(const std::string& url, PoolOptions options);

    DbPool() = default;
    DbResult<Tx> begin() const;

    // Single statements outside a transaction.
    template <class... Args>
    DbResult<std::uint64_t> exec(std::string_view sql, const Args&... args) const {
        auto e = single();
        if (!e) return std::unexpected(std::move(e).error());
        return e->exec(sql, args...);
    }
    template <class... Cols, class... Args>
    auto query(std::string_view sql, const Args&... args) const {
        using Out = decltype(std::declval<Executor&>().query<Cols...>(sql, args...));
        auto e = single();
        if (!e) return Out(std::unexpect, std::move(e).error());
        return e->template query<Cols...>(sql, args...);
    }
    template <class... Cols, class... Args>
    auto query_opt(std::string_view sql, const Args&... args) const {
        using Out = decltype(std::declval<Executor&>().query_opt<Cols...>(sql, args...));
        auto e = single();
        if (!e) return Out(std::unexpect, std::move(e).error());
        return e->template query_opt<Cols...>(sql, args...);
    }
    template <class... Cols, class... Args>
    auto query_one(std::string_view sql, const Args&... args) const {
        using Out = decltype(std::declval<Executor&>().query_one<Cols...>(sql, args...));
        auto e = single();
        if (!e) return Out(std::unexpect, std::move(e).error());
        return e->template query_one<Cols...>(sql, args...);
    }

    // Groups of statements, each group on a connection of its own, all sent at once: the server runs
    // the groups side by side and each group's statements one after another, every statement on its
    // own outside a transaction (so the groups may see the database at slightly different moments).
    // A group that finds no free connection at once runs after the others on the first group's
    // connection, so that a caller never waits for a second connection while it holds one. One
    // result per statement, by group, in their order.
    std::vector<std::vector<DbResult<Rows>>> run_side_by_side(std::span<const std::vector<Statement>> groups) const;

    PoolStats stats() const;
    const PoolOptions& options() const;
    bool valid() const { return impl_ != nullptr; }

private:
    friend class RequestLease;
    class Single : public Executor {
        friend class DbPool;
    };
    DbResult<Single> single() const;
    // A leased connection for an executor of kind `Kind` whose statements run inside `Context`.
    template <class Kind, class Context>
    DbResult<Kind> lease() const;
    std::shared_ptr<PoolImpl> impl_;
};

// One request's lease on the pool. While a RequestLease lives on a thread, the connection the pool
// hands to the thread's first checkout stays with the request: when its statement or transaction
// ends, it waits here instead of going back to the pool, and the next checkout on this thread takes
// it again without another test (a request pays one test, however many statements it runs). It goes
// back to the pool when the lease ends, which the server does once the answer is built.
//
// A checkout while that connection is in use (a statement beside an open transaction) takes another
// one from the pool, as without a lease. It is kept only while no caller waits for the pool, and one
// kept unused (its request busy with an outside call or reads on other threads) goes to a caller that
// waits for the pool, so that no request can hold the pool's connections idle; it is then tested like
// any connection handed out, and this request's next checkout takes one from the pool. A lease made
// while another is alive on the thread does nothing. Not to be moved to another thread.
class RequestLease {
public:
    RequestLease();
    ~RequestLease();
    RequestLease(const RequestLease&) = delete;
    RequestLease& operator=(const RequestLease&) = delete;

    struct Slot;

private:
    std::unique_ptr<Slot> slot_;  // none for a lease made inside another
};

}  // namespace tessaro::db
