#pragma once
// Sign-back seals: evidence beside a confirmed or disputed punch or day, the SHA-256 of one
// colon-separated line of the signed facts, as 64 lower-case hexadecimal characters. Nothing
// recomputes or compares them; a reader can recompute one from the stated facts.

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaro::ta {

// Seal version 1, for punches ("punch") and, in the open interface, for days ("daily").
std::string compute_signback_seal(std::int32_t org_num, std::string_view kind, std::int64_t record_id,
                                  std::int32_t signer_id, std::string_view status, std::int64_t moment);

// The console's day seal, version 2: it covers the day's figures and result version as well.
std::string compute_daily_signback_seal(std::int32_t org_num, std::int64_t daily_id, std::int32_t signer_id,
                                        std::string_view status, std::int32_t result_version,
                                        std::string_view day_status, std::int32_t work_minutes,
                                        std::int32_t late_minutes, std::int32_t early_leave_minutes,
                                        std::int32_t overtime_minutes, std::int32_t punch_count, std::int64_t moment);

// The texts the seals are digests of, for readers that recompute them.
std::string signback_seal_text(std::int32_t org_num, std::string_view kind, std::int64_t record_id,
                               std::int32_t signer_id, std::string_view status, std::int64_t moment);
std::string daily_signback_seal_text(std::int32_t org_num, std::int64_t daily_id, std::int32_t signer_id,
                                     std::string_view status, std::int32_t result_version, std::string_view day_status,
                                     std::int32_t work_minutes, std::int32_t late_minutes,
                                     std::int32_t early_leave_minutes, std::int32_t overtime_minutes,
                                     std::int32_t punch_count, std::int64_t moment);

// Fixed domain tags that begin the texts; each keeps seals of one version apart from the other.
inline constexpr std::string_view kSignbackSealTag = "tessaro-signback-v001:";
inline constexpr std::string_view kDailySignbackSealTag = "tessaro-day-signback-v2:";

}  // namespace tessaro::ta
