/*
 * Turns the headers of a gateway request into the device it acts for. The token is picked from one
 * of two headers, trimmed, hashed and looked up by its digest; the row found supplies the device
 * and organisation ids that handlers use to limit their own queries.
 */
#include "ta_devices/gateway/device_auth.hpp"

#include <tuple>

#include "core/sha256.hpp"
#include "core/text.hpp"

namespace tessaro::ta_devices {

namespace {

// Served by the partial index on the digest; a disabled device's token answers like an unknown one.
constexpr std::string_view kSelectDevice = R"sql(
SELECT id, org_num, device_code, name, device_type, direction, location
  FROM attendance_native.devices
 WHERE device_token_hash=$1 AND enabled=true AND device_token_hash <> ''
 LIMIT 1)sql";

}  // namespace

std::optional<std::string_view> presented_device_token(const http::Headers& headers) {
    // This header wins whenever it is usable, even if blank. A blank one then ends as a missing
    // token, without a look at Authorization.
    if (auto token = http::usable_header(headers, "x-device-token")) return token;
    auto authorization = http::usable_header(headers, "authorization");
    if (!authorization || authorization->size() <= 6) return std::nullopt;
    if (!authorization->starts_with("Bearer ") && !authorization->starts_with("bearer ")) return std::nullopt;
    // Both accepted prefixes are seven characters long. The result is a view, not a copy of the
    // token.
    return authorization->substr(7);
}

Result<GatewayDevice> authenticate_device_token(const http::Headers& headers, const db::DbPool& pool) {
    auto presented = presented_device_token(headers);
    std::string_view token = presented ? text::trim(*presented) : std::string_view();
    // Stops before the database is asked, so a missing token and an unknown one get different
    // messages.
    if (token.empty()) return std::unexpected(kMissingDeviceToken);
    TRY(auto row, (pool.query_opt<std::int64_t, std::int32_t, std::string, std::string, std::string, std::string,
                                  std::string>(kSelectDevice, sha256_hex(token))));
    if (!row) return std::unexpected(kUnknownDeviceToken);
    auto& [id, org, code, name, kind, direction, location] = *row;
    return GatewayDevice{id, org, std::move(code), std::move(name), std::move(kind), std::move(direction),
                         std::move(location)};
}

}  // namespace tessaro::ta_devices
