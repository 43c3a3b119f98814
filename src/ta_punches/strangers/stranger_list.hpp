#pragma once
// The console's paged and filtered list of stranger captures (GET /api/ta/strangers), newest first,
// and the pieces the other stranger routes share with it: the review status vocabulary and the
// reading of the list's time bounds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/record.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"

namespace tessaro::ta::strangers {

// A number of the query string that may also be written NaN, inf or infinity (either sign, any letter
// case), which the list then ignores like any bound that is not finite.
struct QueryFloat {
    float value = 0;
    static bool decode_text(std::string_view text, QueryFloat& out, std::string& err);
};

struct StrangerListQuery {
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::int64_t> device_id;
    std::optional<std::string> channel;
    std::optional<std::string> review_status;
    std::optional<QueryFloat> min_similarity;
    std::optional<QueryFloat> max_similarity;
    std::optional<QueryFloat> min_quality;
    std::optional<QueryFloat> max_quality;
    std::optional<std::string> keyword;
    std::optional<std::int64_t> page;
    std::optional<std::int64_t> page_size;
    TESSARO_FIELDS(StrangerListQuery, from, to, device_id, channel, review_status, min_similarity, max_similarity,
                   min_quality, max_quality, keyword, page, page_size)
};

// pending, confirmed_employee, visitor, false_positive and ignored, exactly.
bool is_valid_stranger_review_status(std::string_view status);

// A bound of the capture time as Unix seconds: a date (YYYY-MM-DD) is its first second as a lower
// bound and its last as an upper one; a date with a time ("T" or a blank between, seconds optional)
// is that moment; both read as local time (UTC+8). Anything else gives no bound.
std::optional<std::int64_t> parse_stranger_time_bound(std::string_view text, bool upper);

// The values of the list's filter, each absent when its input is unusable (and then not applied).
struct StrangerFilter {
    std::int32_t org_num = 0;
    std::optional<std::int64_t> from;  // Unix seconds, inclusive
    std::optional<std::int64_t> to;
    std::optional<std::int64_t> device_id;
    std::optional<std::string> channel;
    std::optional<std::string> review_status;
    std::optional<float> min_similarity;
    std::optional<float> max_similarity;
    std::optional<float> min_quality;
    std::optional<float> max_quality;
    std::optional<std::string> keyword_pattern;  // ILIKE pattern, "%" and "_" escaped
};
StrangerFilter build_stranger_query(std::int32_t org_num, const StrangerListQuery& query);

// GET /api/ta/strangers.
Result<http::Response> list_strangers(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::ta::strangers
