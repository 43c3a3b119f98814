#pragma once
// The console's device administration: the rule every device route shares, and the routes that
// create, edit, delete and re-key devices. The plain token and the pairing code are answered exactly
// once, by the request that made them.

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"

namespace tessaro::ta_devices {

inline constexpr ApiError kReadonlyDeviceAdmin{403, "只读角色无法管理考勤设备"};
inline constexpr ApiError kDeviceMissing{404, "设备不存在"};

// The device administration rule: a read-only identity is refused first when the route writes; an
// administrator (level 2) passes; anyone else needs rule 557, 22 or 33.
enum class DeviceAccess { write, read };
Result<void> require_device_admin(const auth::ResolvedIdentity& who, DeviceAccess access = DeviceAccess::write);

// POST /api/ta/devices
Result<http::Response> create_device(http::Request& req, const db::DbPool& pool);
// PUT /api/ta/devices/{id}
Result<http::Response> update_device(http::Request& req, const db::DbPool& pool);
// DELETE /api/ta/devices/{id}
Result<http::Response> delete_device(http::Request& req, const db::DbPool& pool);
// POST /api/ta/devices/{id}/rotate-token
Result<http::Response> rotate_device_token(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta_devices
