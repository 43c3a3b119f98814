#pragma once
// The module settings as administrators see them, and GET "/api/settings/modules". The answer shows
// the stored values beside the effective ones, and of each key only whether one is there (stored or
// in the environment), its masked hint and whether the stored one no longer opens: never a secret.

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/json.hpp"
#include "core/settings.hpp"
#include "org_modules/module_config.hpp"

namespace tessaro::org_modules {

// Built from the normalised record (the function normalises a copy itself).
Json build_org_modules_payload(const OrgModuleConfig& config, const Settings& settings);

// The stored state of the caller's organisation, read past the cache.
Result<http::Response> get_org_modules(http::Request& req, const db::DbPool& pool, const Settings& settings);

}  // namespace tessaro::org_modules
