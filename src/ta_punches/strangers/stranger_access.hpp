#pragma once
// Who may do what with stranger captures. Reading them (the list, the statistics, the pictures and the
// retention view) is open to the administrator level and to the device and settings rules, read-only
// roles included; reviewing takes the same rules but no read-only role; back-filling a punch,
// deleting captures and changing or running the retention need the settings or device-management
// rule (the equipment rule alone does not suffice). Every refusal is 403 "当前账号没有此权限".

#include "core/auth/identity.hpp"
#include "core/errors.hpp"

namespace tessaro::ta::strangers {

Result<void> require_stranger_read(const auth::ResolvedIdentity& who);
Result<void> require_stranger_review(const auth::ResolvedIdentity& who);
Result<void> require_stranger_manage(const auth::ResolvedIdentity& who);

}  // namespace tessaro::ta::strangers
