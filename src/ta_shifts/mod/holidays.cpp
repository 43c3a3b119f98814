/*
 * Reads and edits an organisation's holiday rows, one per organisation and date, and refreshes the
 * day records that a changed date touches. Every route first resolves the signed-in user, whose
 * org_num bounds its statements. The writing routes then read their input and only after that
 * check the right to write, so a malformed body is answered before a missing permission. Saving
 * and deleting let their statement finish before recompute_holiday_date runs, and its failures do
 * not reach the answer. The statements run directly on the pool, with no transaction around
 * several of them.
 */
#include "ta_shifts/mod/holidays.hpp"

#include <algorithm>
#include <array>
#include <tuple>

#include "core/auth/identity.hpp"
#include "core/http/readers.hpp"
#include "core/text.hpp"
#include "ta_shifts/mod/ascii_case.hpp"
#include "ta_punches/recompute/day_recompute.hpp"
#include "ta_shifts/body_defaults.hpp"
#include "ta_shifts/mod/settings_access.hpp"
#include "ta_shifts/values/attendance_values.hpp"

namespace tessaro::ta {

namespace {

// The conflict key of kUpsertHoliday allows one row per organisation and date, so ordering by the
// date alone leaves no ties.
constexpr std::string_view kSelectHolidays = R"sql(
SELECT id, work_date, name, kind, region FROM attendance_native.holidays
WHERE org_num = $1::int4
ORDER BY work_date
)sql";

// Saving a date again replaces name, kind and region but keeps the row and its id. The conflict
// clause needs a unique key on exactly (org_num, work_date). The preset uses this statement too,
// so it overwrites a day entered by hand: a "workday_override" on 10-04 becomes a "holiday" when
// the Chinese list is applied.
constexpr std::string_view kUpsertHoliday = R"sql(
INSERT INTO attendance_native.holidays (org_num, work_date, name, kind, region)
VALUES ($1::int4, $2, $3, $4, $5)
ON CONFLICT (org_num, work_date) DO UPDATE SET name = EXCLUDED.name, kind = EXCLUDED.kind, region = EXCLUDED.region
)sql";

// The request carries only the id, so the date to recompute has to come back from the deleted row.
// An id of another organisation matches nothing and returns no row.
constexpr std::string_view kDeleteHoliday =
    "DELETE FROM attendance_native.holidays WHERE id = $1::int8 AND org_num = $2::int4 RETURNING work_date";

// Only employees who already have a record of the date are found; the others are not visited by
// the recomputation.
constexpr std::string_view kSelectDayRecordUsers =
    "SELECT user_id FROM attendance_native.daily_records WHERE org_num = $1::int4 AND work_date = $2";

constexpr ApiError kDateOrNameInvalid{400, "请填写有效日期与节假日名称"};

constexpr std::int32_t kFirstPresetYear = 2024;
constexpr std::int32_t kLastPresetYear = 2035;

// month_day is a zero-padded "MM-DD": the preset puts the year and a dash in front and stores the
// result without passing it through format_ymd.
struct PresetDay {
    std::string_view month_day;
    std::string_view name;
};

// The same month and day every year; the "调休" rows are days off too.
constexpr std::array<PresetDay, 8> kChineseDays{{{"01-01", "元旦"},
                                                 {"05-01", "劳动节"},
                                                 {"05-02", "劳动节调休"},
                                                 {"10-01", "国庆节"},
                                                 {"10-02", "国庆节"},
                                                 {"10-03", "国庆节"},
                                                 {"10-04", "国庆节调休"},
                                                 {"10-05", "国庆节调休"}}};
constexpr std::array<PresetDay, 6> kInternationalDays{{{"01-01", "New Year's Day"},
                                                       {"05-25", "Memorial Day"},
                                                       {"07-04", "Independence Day"},
                                                       {"09-07", "Labor Day"},
                                                       {"11-26", "Thanksgiving Day"},
                                                       {"12-25", "Christmas Day"}}};

struct HolidayInput {
    std::string work_date;
    std::string name;
    std::string kind = "holiday";
    std::string region = "CN";

    // The body as it arrives: the optionals keep an absent kind or region apart from one that was
    // sent.
    struct Given {
        std::string work_date;
        std::string name;
        std::optional<std::string> kind;
        std::optional<std::string> region;
        TESSARO_FIELDS(Given, work_date, name, kind, region)
    };
    static constexpr std::string_view record_name = "HolidayInput";
    // An explicit null is refused before the record is decoded, because in an optional it could
    // not be told from an absent key and would quietly take the default.
    static bool decode_json(const Json& j, HolidayInput& out, json_decode::DecodeError& err) {
        if (!refuse_null_keys(j, {{"kind", "a string"}, {"region", "a string"}}, err)) return false;
        Given g;
        if (!json_decode::decode_record(j, g, err)) return false;
        out.work_date = std::move(g.work_date);
        out.name = std::move(g.name);
        // These two fallbacks repeat the member initialisers above, so a changed default has to be
        // changed in both places.
        out.kind = g.kind.value_or("holiday");
        out.region = g.region.value_or("CN");
        return true;
    }
};

// Without a year the clock's current one is used. The region picks the list and is also stored
// with each row.
struct HolidayPresetInput {
    std::string region;
    std::optional<std::int32_t> year;
    TESSARO_FIELDS(HolidayPresetInput, region, year)
};

// The stored days of the date, re-evaluated one employee after the other when the date is not after
// today; every failure is dropped, the holiday change stands.
void recompute_holiday_date(const db::DbPool& pool, std::int32_t org_num, const std::string& work_date,
                            const Clock& clock) {
    // Comparing the texts compares the dates, because both are zero-padded with the year first:
    // "2025-06-03" sorts after "2025-05-30". Today itself is still recomputed; a later date is
    // left alone.
    if (work_date > format_ymd(today_local_date(clock))) return;
    auto users = pool.query<std::int32_t>(kSelectDayRecordUsers, org_num, work_date);
    if (!users) return;
    // The loop runs inside the request, so the answer waits until the last employee is done.
    for (std::int32_t user_id : *users) (void)recompute_attendance_day(pool, org_num, user_id, work_date);
}

}  // namespace

Result<http::Response> list_holidays(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(auto rows, (pool.query<std::int64_t, std::string, std::string, std::string, std::string>(kSelectHolidays,
                                                                                                 who.org_num)));
    // Starting from an explicit array makes an organisation without holidays answer an empty list
    // instead of null.
    Json items = Json::array();
    for (auto& [id, date, name, kind, region] : rows)
        items.push_back(Json{{"id", id}, {"work_date", date}, {"name", name}, {"kind", kind}, {"region", region}});
    return json_response(Json{{"items", std::move(items)}});
}

Result<http::Response> create_holiday(http::Request& req, const db::DbPool& pool, const Clock& clock) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(HolidayInput input, http::read_json<HolidayInput>(req));
    TRY_DO(require_attendance_settings_writer(who));

    std::optional<LocalDate> date = parse_ymd_date(input.work_date);
    std::string name = text::trimmed(input.name);
    // The name is checked after trimming, so one made only of spaces is refused like an empty one.
    if (!date || name.empty()) return std::unexpected(kDateOrNameInvalid);
    // The canonical form: "2025-6-3" would never meet the engine's "2025-06-03".
    const std::string work_date = format_ymd(*date);
    // Only the exact word "workday_override" marks a working day; any other text, a different
    // letter case included, is stored as "holiday".
    const std::string kind = input.kind == "workday_override" ? "workday_override" : "holiday";

    TRY_DO(pool.exec(kUpsertHoliday, who.org_num, work_date, name, kind, text::trimmed(input.region)));
    recompute_holiday_date(pool, who.org_num, work_date, clock);
    return json_response(Json{{"ok", true}});
}

Result<http::Response> apply_holiday_preset(http::Request& req, const db::DbPool& pool, const Clock& clock) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(HolidayPresetInput input, http::read_json<HolidayPresetInput>(req));
    TRY_DO(require_attendance_settings_writer(who));

    std::int32_t this_year = static_cast<std::int32_t>(
        static_cast<int>(std::chrono::year_month_day(today_local_date(clock)).year()));
    // The clamp covers the clock's year as well as a sent one: 2020 becomes 2024 and 2040 becomes
    // 2035, without a message.
    std::int32_t year = std::clamp(input.year.value_or(this_year), kFirstPresetYear, kLastPresetYear);
    const std::string region = upper_ascii(text::trim(input.region));
    // The comparison works on the trimmed, upper-cased text, so " us " selects the international
    // list. Every other region, an empty one included, gets the Chinese list, while the rows keep
    // the region that was sent.
    const bool international = region == "GLOBAL" || region == "US";

    // A generic lambda, because the two lists are arrays of different lengths and so of different
    // types. Each day is a statement of its own: a failure ends the loop with an error and the
    // days before it stay saved. Applying the preset again writes the same rows over them.
    auto apply = [&](const auto& days) -> Result<std::int64_t> {
        std::int64_t applied = 0;
        for (const PresetDay& d : days) {
            // The clamped year has four digits, so 2025 and "05-01" give "2025-05-01", the same
            // form create_holiday stores.
            std::string date = std::to_string(year) + "-" + std::string(d.month_day);
            TRY_DO(pool.exec(kUpsertHoliday, who.org_num, date, d.name, "holiday", region));
            // Rows that replaced an existing day count too, so a full run reports 8 for the
            // Chinese list and 6 for the international one.
            ++applied;
        }
        return applied;
    };
    TRY(std::int64_t applied, international ? apply(kInternationalDays) : apply(kChineseDays));
    return json_response(Json{{"ok", true}, {"applied", applied}});
}

Result<http::Response> delete_holiday(http::Request& req, const db::DbPool& pool, const Clock& clock) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(std::int64_t id, http::path_param<std::int64_t>(req, "id"));
    TRY_DO(require_attendance_settings_writer(who));

    TRY(auto deleted, pool.query_opt<std::string>(kDeleteHoliday, id, who.org_num));
    // When nothing was deleted the calendar is unchanged, so there is no date to recompute.
    if (deleted) recompute_holiday_date(pool, who.org_num, *deleted, clock);
    return json_response(Json{{"ok", true}});
}

}  // namespace tessaro::ta
