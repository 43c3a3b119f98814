#pragma once
// Opening one PostgreSQL connection that gives up at a deadline of the caller's. libpq's own
// connect_timeout counts whole seconds, at least 2 per attempt, so a server that takes the
// connection and then never answers would hold a caller past its acquire time-out; here the
// handshake runs without blocking and is polled only until the deadline.

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include <libpq-fe.h>

namespace tessaro::db {

struct PgConnFinish {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
using PgConn = std::unique_ptr<PGconn, PgConnFinish>;

// Connects with the keyword=value text. The error is libpq's message, or "timeout expired" when the
// deadline passes first. The server's notices (such as "already exists, skipping") are dropped,
// not written to standard error.
std::expected<PgConn, std::string> open_connection(const std::string& conninfo,
                                                   std::chrono::steady_clock::time_point deadline);

}  // namespace tessaro::db
