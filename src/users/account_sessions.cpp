/*
 * Deletes the session rows of the given accounts through the caller's executor; an empty list
 * matches no row and succeeds.
 */
#include "users/account_sessions.hpp"

namespace tessaro::users {

namespace {
constexpr std::string_view kDeleteSessions = "DELETE FROM ruvodev_native.sessions WHERE uid = ANY($1::int[])";
}  // namespace

Result<void> sign_out_accounts(db::Executor& tx, const std::vector<std::int32_t>& user_ids) {
    TRY_DO(tx.exec(kDeleteSessions, user_ids));
    return {};
}

}  // namespace tessaro::users
