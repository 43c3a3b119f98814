/*
 * Prepares two values for the roster queries, the search pattern and the row offset, without
 * touching the database.
 */
#include "ta_shifts/roster/roster_staff_filter.hpp"

#include <limits>

#include "core/text.hpp"

namespace tessaro::ta {

std::optional<std::string> roster_text_pattern(const std::optional<std::string>& query) {
    if (!query) return std::nullopt;
    std::string_view t = text::trim(*query);
    if (t.empty()) return std::nullopt;
    std::string pattern(1, '%');
    pattern += text::to_lower_unicode(t);
    pattern += '%';
    return pattern;
}

std::int64_t page_offset(std::int64_t page, std::int64_t page_size) {
    if (page <= 1 || page_size <= 0) return 0;
    // Dividing the maximum keeps the check itself from overflowing; page 3 of size 50 passes and
    // gives 100.
    if (page - 1 > std::numeric_limits<std::int64_t>::max() / page_size) return std::numeric_limits<std::int64_t>::max();
    return (page - 1) * page_size;
}

}  // namespace tessaro::ta
