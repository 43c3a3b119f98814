/*
 * Settles what the attendance lists have in common: the dates a query covers, the name an employee
 * is shown under, and whether an outbound connector is enabled. Date bounds are compared as day
 * numbers and turned back into text at the end, so they reach the statements in one form.
 */
#include "ta_punches/lists/list_support.hpp"

#include "core/text.hpp"
#include "ta_punches/engine/local_clock.hpp"

namespace tessaro::ta {

namespace {

constexpr std::string_view kSelectOutboundConnector = R"sql(
SELECT EXISTS (SELECT 1 FROM attendance_native.ta_connectors
               WHERE org_num = $1::int4 AND enabled AND direction IN ('outbound', 'bidirectional'))
)sql";

constexpr ApiError kBadFrom{400, "起始日期格式无效"};
constexpr ApiError kBadTo{400, "截止日期格式无效"};
constexpr ApiError kFromAfterTo{400, "起始日期不能晚于截止日期"};
// Today is counted as well, so the default covers 15 days: on 2024-03-15 it starts at 2024-03-01.
constexpr std::int64_t kDefaultSpanDays = 14;

// The day of a trimmed date text; nothing for an absent or empty one, an error for any other text.
Result<std::optional<std::int64_t>> read_day(const std::optional<std::string>& text, ApiError invalid) {
    std::string trimmed = text ? text::trimmed(*text) : std::string();
    if (trimmed.empty()) return std::optional<std::int64_t>();
    auto day = parse_work_date(trimmed);
    if (!day) return std::unexpected(invalid);
    return day;
}

}  // namespace

Result<DateRange> read_list_date_range(const std::optional<std::string>& from, const std::optional<std::string>& to,
                                       std::int64_t now) {
    std::int64_t today = local_day_of(now);
    // `from` is read first, so when both texts are invalid the answer is the error for `from`.
    TRY(auto first, read_day(from, kBadFrom));
    TRY(auto last, read_day(to, kBadTo));
    // Both defaults hang on today, not on the other bound: a `to` more than 14 days back needs its
    // own `from`, or the check below refuses the range.
    std::int64_t first_day = first.value_or(today - kDefaultSpanDays);
    std::int64_t last_day = last.value_or(today);
    // Equal days pass and give a one-day range.
    if (first_day > last_day) return std::unexpected(kFromAfterTo);
    return DateRange{day_text(first_day), day_text(last_day)};
}

std::string employee_display_name(const std::optional<std::string>& real_name,
                                  const std::optional<std::string>& username) {
    // A real name of nothing but white space falls back to the account name, which is returned
    // untrimmed; with neither, the result is empty.
    std::string name = text::trimmed(real_name.value_or(""));
    return name.empty() ? username.value_or("") : name;
}

Result<bool> has_outbound_connector(db::Executor& tx, std::int32_t org_num) {
    TRY(bool found, tx.query_one<bool>(kSelectOutboundConnector, org_num));
    return found;
}

Result<bool> has_outbound_connector(const db::DbPool& pool, std::int32_t org_num) {
    // EXISTS yields one row even when no connector matches, so "none" arrives as false and not as
    // a missing row.
    TRY(bool found, pool.query_one<bool>(kSelectOutboundConnector, org_num));
    return found;
}

}  // namespace tessaro::ta
