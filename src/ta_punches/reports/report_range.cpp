/*
 * Turns a report query into checked dates plus employee filters. parse_report_range chains three
 * steps, each ending the chain on failure: dates, the caller's scope, then the scope narrowed by
 * the requested department. Dates come first, so a malformed one is refused before either step
 * that takes the pool.
 */
#include "ta_punches/reports/report_range.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace tessaro::ta {

namespace {

constexpr ApiError kBadFrom{400, "起始日期格式无效，请使用 YYYY-MM-DD"};
constexpr ApiError kBadTo{400, "截止日期格式无效，请使用 YYYY-MM-DD"};
constexpr ApiError kFromAfterTo{400, "起始日期不能晚于截止日期"};
constexpr ApiError kDetailSpan{400, "该明细报表跨度不能超过 62 天，请缩小日期范围"};
constexpr ApiError kYearSpan{400, "单次报表查询跨度不能超过 366 天"};

// Absent or blank: none; otherwise the date or a refusal.
std::optional<std::optional<LocalDate>> given_date(const std::optional<std::string>& text) {
    // The outer optional is empty for malformed text, the inner one for absent text; only the
    // latter gets a default.
    if (!text || text::trim(*text).empty()) return std::optional<LocalDate>();
    auto d = parse_ymd_date(*text);
    if (!d) return std::nullopt;
    return std::optional<LocalDate>(*d);
}

}  // namespace

Result<ReportDates> parse_report_dates(const std::optional<std::string>& from_text,
                                       const std::optional<std::string>& to_text, std::int64_t max_span_days,
                                       const Clock& clock) {
    const LocalDate today = today_local_date(clock);
    const std::chrono::year_month_day ymd{today};
    const LocalDate month_start{ymd.year() / ymd.month() / std::chrono::day{1}};
    auto from = given_date(from_text);
    if (!from) return std::unexpected(kBadFrom);
    auto to = given_date(to_text);
    if (!to) return std::unexpected(kBadTo);
    // Each default applies on its own: with today 2024-05-20 and only `to` = 2024-04-30 given,
    // `from` becomes 2024-05-01 and the range is refused.
    ReportDates d{from->value_or(month_start), to->value_or(today)};
    if (d.from > d.to) return std::unexpected(kFromAfterTo);
    // The difference leaves out the first day, so a limit of 366 admits 367 dates. The messages
    // carry fixed numbers, so a limit other than 62 or 366 needs its own text.
    if ((d.to - d.from).count() > max_span_days)
        return std::unexpected(max_span_days > 62 ? kYearSpan : kDetailSpan);
    return d;
}

Result<ScopeFilter> narrow_report_scope(const db::DbPool& pool, const DepartmentScope& scope,
                                        std::optional<std::int32_t> department_id, std::int32_t org_num) {
    std::vector<std::int32_t> named;
    if (department_id) named.push_back(*department_id);
    return expand_department_filter(pool, scope, named, org_num);
}

Result<ReportRange> parse_report_range(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                                       const ReportViewQuery& query, std::int64_t max_span_days,
                                       const Clock& clock) {
    TRY(ReportDates dates, parse_report_dates(query.from, query.to, max_span_days, clock));
    TRY(DepartmentScope scope, resolve_department_scope(pool, who));
    TRY(ScopeFilter filter, narrow_report_scope(pool, scope, query.department_id, who.org_num));
    return ReportRange{dates.from, dates.to, filter.only_user_id, std::move(filter.allowed_department_ids)};
}

}  // namespace tessaro::ta
