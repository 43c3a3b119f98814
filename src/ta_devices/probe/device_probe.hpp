#pragma once
// The console's check of whether a registered terminal or camera really answers on the network
// (POST /api/ta/devices/{id}/probe): the verdict of one probe is written to the device (online, or
// offline with the reason), logged as a finished `network_probe` task, audited and answered with the
// measured latency (2500 ms whenever the device was not reached).

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::ta_devices::probe {

Result<http::Response> probe_device(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta_devices::probe
