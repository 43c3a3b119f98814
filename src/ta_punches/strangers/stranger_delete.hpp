#pragma once
// Deleting stranger captures from the console, one (DELETE /api/ta/strangers/{id}) or up to 200 at a
// time (POST /api/ta/strangers/batch-delete): the captures, then each of their pictures that nothing
// else links to, and the audit row, in one transaction.

#include <cstdint>
#include <vector>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::ta::strangers {

struct DeletedCaptures {
    std::int64_t captures = 0;
    std::int64_t media = 0;
};

// The caller's captures among the ids; the audit row counts the captures deleted (none: no row).
Result<DeletedCaptures> delete_stranger_captures(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                                 const std::vector<std::int64_t>& ids);

Result<http::Response> delete_stranger(http::Request& req, const db::DbPool& pool);
Result<http::Response> batch_delete_strangers(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta::strangers
