#pragma once
// Opening one PostgreSQL connection that gives up at a deadline of the caller's. libpq's own
// connect_timeout counts whole seconds, at least 2 per attempt, so a server that takes the
// connection and then never answers would hold a caller past its acquire time-out; here the
// handshake runs without blocking and is polled only until the deadline.

#include <chrono>
#include <memory>
#include <string>

#include <pqxx/basic_connection>
#include <pqxx/connectionpolicy>

namespace tessaro::db {

// The libpq connection policy that polls the handshake up to the deadline of open_connection.
class DeadlineConnect : public pqxx::connectionpolicy {
public:
    explicit DeadlineConnect(const std::string& options) : pqxx::connectionpolicy(options) {}
    handle do_startconnect(handle orig) override;
};

using PgConnection = pqxx::basic_connection_base<DeadlineConnect>;

// Connects with the keyword=value text; throws pqxx::broken_connection with libpq's message, or
// with "timeout expired" when the deadline passes first.
std::unique_ptr<PgConnection> open_connection(const std::string& conninfo,
                                              std::chrono::steady_clock::time_point deadline);

}  // namespace tessaro::db
