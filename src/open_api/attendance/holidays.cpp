/*
 * Lists an organisation's holiday calendar and writes batches of dates into it. The list turns an
 * optional year into a text prefix matched against the stored dates; the upsert checks and writes
 * item by item, keyed by organisation and date. Since dates are compared as text, the strict date
 * check before each write is what keeps prefix filter and ordering correct.
 */
#include "open_api/attendance/holidays.hpp"

#include <cstdio>
#include <tuple>

#include "core/text.hpp"
#include "open_api/attendance/open_values.hpp"
#include "open_api/value_helpers.hpp"

namespace tessaro::open_api::attendance {

namespace {

// The prefix is a bound text; NULL lists every year.
constexpr std::string_view kSelectHolidays = R"sql(
SELECT work_date, name, kind, coalesce(extra_json::text, '{}')
  FROM attendance_native.holidays
 WHERE org_num = $1::int4 AND ($2::text IS NULL OR work_date LIKE $2::text || '%')
 ORDER BY work_date)sql";

// A date sent twice in one batch is written twice: the later item wins, and both count as applied.
constexpr std::string_view kUpsertHoliday = R"sql(
INSERT INTO attendance_native.holidays (org_num, work_date, name, kind, extra_json)
VALUES ($1::int4, $2, $3, $4, $5::jsonb)
ON CONFLICT (org_num, work_date) DO UPDATE SET name = EXCLUDED.name, kind = EXCLUDED.kind,
                                              extra_json = EXCLUDED.extra_json)sql";

constexpr std::size_t kMaxHolidays = 400;

}  // namespace

// The closing hyphen ends the year, so 1234 does not also match dates of 12345. The buffer fits
// any int32: at most 11 characters, the hyphen and the terminator.
std::string holiday_year_prefix(std::int32_t year) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%04d-", year);
    return buf;
}

OpenResult<OpenAnswer> list_open_holidays_body(const OpenCall& call, OpenHolidaysQuery query) {
    std::optional<std::string> prefix;
    if (query.year) prefix = holiday_year_prefix(*query.year);
    TRY(auto rows, open_db(call.key.pool.query<std::string, std::string, std::string, std::string>(
                       kSelectHolidays, call.key.org_num, prefix)));
    Json items = Json::array();
    for (auto& [date, name, kind, extra] : rows)
        items.push_back(Json{{"holiday_date", date}, {"name", name}, {"day_type", kind},
                             {"extra_json", parse_stored_extra_json(extra)}});
    return OpenAnswer{200, Json{{"items", std::move(items)}, {"ok", true}}};
}

OpenResult<OpenAnswer> upsert_open_holidays(const OpenCall& call, BatchHolidaysInput input) {
    if (input.items.empty() || input.items.size() > kMaxHolidays)
        return std::unexpected(OpenFailure{400, "INVALID_PARAMS", "单批节假日数量须为 1–400 条"});
    std::int64_t applied = 0;
    // There is no surrounding transaction: if the third of five items is refused, the first two
    // stay stored although the answer is an error. Sending the corrected batch again is harmless,
    // since stored dates are overwritten.
    for (const OpenHolidayItem& item : input.items) {
        std::string date = text::trimmed(item.holiday_date);
        if (!is_ymd_date(date))
            return std::unexpected(OpenFailure{400, "INVALID_DATE", "节假日日期格式须为 YYYY-MM-DD"});
        // Any other day type, even an empty or misspelt one, is stored as "holiday".
        std::string kind = item.day_type == "workday_override" ? "workday_override" : "holiday";
        TRY(auto extra, validate_extra_json(item.extra_json));
        TRY_DO(open_db(call.key.pool.exec(kUpsertHoliday, call.key.org_num, date, text::trimmed(item.name), kind,
                                          default_extra_json_text(extra))));
        ++applied;
    }
    return OpenAnswer{200, Json{{"applied", applied}, {"ok", true}}};
}

}  // namespace tessaro::open_api::attendance
