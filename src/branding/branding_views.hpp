#pragma once
// The three read routes of the branding: the public branding of one organisation for pages before
// login (GET "/api/session/organizations/{org}/branding", no session; 404 "组织不存在" for a number
// that is not an organisation that may sign in, or outside a single-organisation deployment), the
// branding of the signed-in user's organisation (GET "/api/session/branding"), and the administrators'
// form data with the version that a save sends back (GET "/api/settings/branding").

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"

namespace tessaro::branding {

Result<http::Response> get_org_branding(http::Request& req, const db::DbPool& pool);
Result<http::Response> get_session_branding(http::Request& req, const db::DbPool& pool);
Result<http::Response> get_branding_settings(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::branding
