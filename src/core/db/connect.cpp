#include "core/db/connect.hpp"

#include <poll.h>

#include <new>

#include <libpq-fe.h>
#include <pqxx/except>

namespace tessaro::db {

namespace {

using Clock = std::chrono::steady_clock;

// The libpq connection policy only receives the connection text; the deadline of the connection
// being built on this thread travels beside it.
thread_local Clock::time_point connect_deadline;

}  // namespace

DeadlineConnect::handle DeadlineConnect::do_startconnect(handle orig) {
    if (orig) return orig;
    PGconn* conn = PQconnectStart(options().c_str());
    if (!conn) throw std::bad_alloc();
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (PQstatus(conn) != CONNECTION_BAD && state != PGRES_POLLING_FAILED) {
        if (state == PGRES_POLLING_OK) return conn;
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(connect_deadline - Clock::now()).count();
        pollfd p{PQsocket(conn), static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        if (left <= 0 || p.fd < 0 || ::poll(&p, 1, static_cast<int>(left)) == 0) {
            PQfinish(conn);
            throw pqxx::broken_connection("timeout expired");
        }
        state = PQconnectPoll(conn);
    }
    std::string message = PQerrorMessage(conn);
    PQfinish(conn);
    throw pqxx::broken_connection(message);
}

std::unique_ptr<PgConnection> open_connection(const std::string& conninfo, Clock::time_point deadline) {
    connect_deadline = deadline;
    return std::make_unique<PgConnection>(conninfo);
}

}  // namespace tessaro::db
