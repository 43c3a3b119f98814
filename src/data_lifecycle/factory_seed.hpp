#pragma once
// The default organisation of a factory-fresh installation: the organisation 100001 with its top
// department, the administrator and employee roles, the first department and the administrator
// account. Factory initialisation and the set-up of a new local database both write it.

#include <cstdint>
#include <string>

#include "core/db/pool.hpp"
#include "core/errors.hpp"

namespace tessaro::data_lifecycle {

inline constexpr std::int32_t kDefaultOrg = 100001;
inline constexpr std::string_view kDefaultOrgName = "砺衡考勤管理系统";
inline constexpr std::string_view kDefaultAdminName = "admin";

// The password a new administrator gets when none is given: RUVODEV_INITIAL_ADMIN_PASSWORD,
// else "qwelt907".
std::string initial_admin_password();

struct FactorySeed {
    std::string org_name = std::string(kDefaultOrgName);
    std::string admin_user = std::string(kDefaultAdminName);
    std::string admin_password_hash;  // bcrypt
    bool force_password_change = true;
};

// Inserts the default organisation's rows inside the caller's transaction.
Result<void> seed_default_organisation(db::Executor& tx, const FactorySeed& seed);

}  // namespace tessaro::data_lifecycle
