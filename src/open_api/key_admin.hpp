#pragma once
// The console's administration of API keys: issuing (the only moment the key text is shown, apart
// from a reveal), revealing the sealed copy again, changing and deleting a key, and the key page with
// its usage. All are session routes of organisation administrators with the settings permission;
// every change is one transaction with its audit row.

#include <expected>
#include <string>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/stored_secret.hpp"

namespace tessaro::open_api {

// Refuses an identity all of whose roles are read-only: 403 "当前账号或授权不允许管理 API Key".
Result<void> require_api_key_manager(const auth::ResolvedIdentity& identity);

// A new key text: the prefix, 32 hexadecimal digits of one random version-4 UUID and the first 16 of
// a second; none when the random source fails.
std::optional<std::string> generate_api_key_text(const RandomBytes& random = system_random_bytes);
// The sealed copy stored for the reveal; 500 "密钥加密失败，未签发" when sealing fails.
Result<std::string> seal_api_key_text(const std::string& key_text, const RandomBytes& random = system_random_bytes);

// POST /api/integrations/api-keys
Result<http::Response> create_api_key(http::Request& req, const db::DbPool& pool);
// POST /api/integrations/api-keys/{id}/reveal
Result<http::Response> reveal_api_key(http::Request& req, const db::DbPool& pool);
// PUT and PATCH /api/integrations/api-keys/{id}
Result<http::Response> update_api_key(http::Request& req, const db::DbPool& pool);
// DELETE /api/integrations/api-keys/{id}
Result<http::Response> delete_api_key(http::Request& req, const db::DbPool& pool);
// GET /api/integrations/api-keys
Result<http::Response> list_api_keys(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::open_api
