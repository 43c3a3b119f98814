/*
 * Builds the text of a sign-back seal and hashes it. Each version has a pair of functions: one
 * joins the tag and the signed facts with colons, the other takes the SHA-256 of exactly that
 * text, so the published text and the digest cannot drift apart. Order, separators and tags are
 * part of the format: changing one gives the same facts a digest other than the one already
 * stored.
 */
#include "ta_punches/signback/signback_seal.hpp"

#include "core/sha256.hpp"
#include "ta_punches/engine/text_build.hpp"

namespace tessaro::ta {

// Stops the build when an edit changes a tag's length or drops its closing colon, which separates
// it from the organisation number; another tag of equal length would pass.
static_assert(kSignbackSealTag.size() == 22 && kSignbackSealTag.back() == ':');
static_assert(kDailySignbackSealTag.size() == 24 && kDailySignbackSealTag.back() == ':');

std::string signback_seal_text(std::int32_t org_num, std::string_view kind, std::int64_t record_id,
                               std::int32_t signer_id, std::string_view status, std::int64_t moment) {
    // Organisation 7, punch 120, signer 42 and moment 1700000000 give
    // "tessaro-signback-v001:7:punch:120:42:confirmed:1700000000".
    return cat(kSignbackSealTag, org_num, ":", kind, ":", record_id, ":", signer_id, ":", status, ":", moment);
}

std::string daily_signback_seal_text(std::int32_t org_num, std::int64_t daily_id, std::int32_t signer_id,
                                     std::string_view status, std::int32_t result_version, std::string_view day_status,
                                     std::int32_t work_minutes, std::int32_t late_minutes,
                                     std::int32_t early_leave_minutes, std::int32_t overtime_minutes,
                                     std::int32_t punch_count, std::int64_t moment) {
    // Only the result version has a letter before it, so version 3 appears as ":v3:".
    return cat(kDailySignbackSealTag, org_num, ":", daily_id, ":", signer_id, ":", status, ":v", result_version, ":",
               day_status, ":", work_minutes, ":", late_minutes, ":", early_leave_minutes, ":", overtime_minutes, ":",
               punch_count, ":", moment);
}

std::string compute_signback_seal(std::int32_t org_num, std::string_view kind, std::int64_t record_id,
                                  std::int32_t signer_id, std::string_view status, std::int64_t moment) {
    return sha256_hex(signback_seal_text(org_num, kind, record_id, signer_id, status, moment));
}

std::string compute_daily_signback_seal(std::int32_t org_num, std::int64_t daily_id, std::int32_t signer_id,
                                        std::string_view status, std::int32_t result_version,
                                        std::string_view day_status, std::int32_t work_minutes,
                                        std::int32_t late_minutes, std::int32_t early_leave_minutes,
                                        std::int32_t overtime_minutes, std::int32_t punch_count, std::int64_t moment) {
    // The figures share one type, so two swapped arguments would compile and yield a different
    // digest.
    return sha256_hex(daily_signback_seal_text(org_num, daily_id, signer_id, status, result_version, day_status,
                                               work_minutes, late_minutes, early_leave_minutes, overtime_minutes,
                                               punch_count, moment));
}

}  // namespace tessaro::ta
