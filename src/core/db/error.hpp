#pragma once
// A failure reported by the database client: the server's message (or the client's own, for a lost
// connection or a pool time-out) and the SQLSTATE code when the server sent one.

#include <expected>
#include <string>

namespace tessaro::db {

struct DbError {
    std::string message;
    std::string sqlstate;  // empty when the failure did not come from the server

    bool is_unique_violation() const { return sqlstate == "23505"; }
};

template <class T>
using DbResult = std::expected<T, DbError>;

}  // namespace tessaro::db
