/*
 * Alternates between waiting on the socket and letting libpq take its next step, until the
 * handshake succeeds, fails or runs out of time. The PgConn owns the connection from the start, so
 * an early return closes it.
 */
#include "core/db/connect.hpp"

#include <poll.h>

namespace tessaro::db {

namespace {

using Clock = std::chrono::steady_clock;

void drop_notice(void*, const char*) {}

}  // namespace

std::expected<PgConn, std::string> open_connection(const std::string& conninfo, Clock::time_point deadline) {
    PgConn conn(PQconnectStart(conninfo.c_str()));
    if (!conn) return std::unexpected(std::string("out of memory"));
    // libpq expects the first wait to be for a writable socket, before PQconnectPoll is called at
    // all.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (PQstatus(conn.get()) != CONNECTION_BAD && state != PGRES_POLLING_FAILED) {
        if (state == PGRES_POLLING_OK) {
            PQsetNoticeProcessor(conn.get(), drop_notice, nullptr);
            return conn;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The socket is asked for in each round, since libpq may open another one between steps.
        pollfd p{PQsocket(conn.get()), static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        if (left <= 0 || p.fd < 0 || ::poll(&p, 1, static_cast<int>(left)) == 0)
            return std::unexpected(std::string("timeout expired"));
        state = PQconnectPoll(conn.get());
    }
    std::string message = PQerrorMessage(conn.get());
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return std::unexpected(std::move(message));
}

}  // namespace tessaro::db
