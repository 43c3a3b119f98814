/*
 * Turns loosely written request values into usable ones, replacing or skipping what does not fit
 * instead of reporting an error. Dates cross into the engine's local_clock functions as whole-day
 * numbers and come back wrapped as LocalDate. resolve_roster_dates builds on the date parser,
 * today's date and the formatter; the id list, colour word and member count work on their own.
 */
#include "ta_shifts/values/attendance_values.hpp"

#include <charconv>

#include "core/text.hpp"
#include "ta_punches/engine/local_clock.hpp"

namespace tessaro::ta {

namespace {

using std::chrono::days;

constexpr int kMaxWindowDays = 62;
constexpr unsigned kMaxDepartmentDepth = 24;

std::int64_t day_number(LocalDate d) { return d.time_since_epoch().count(); }

// Splits at commas and at white space; the pieces are never empty.
std::vector<std::string_view> id_pieces(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0, i = 0;
    auto cut = [&](std::size_t end) {
        if (end > start) out.push_back(s.substr(start, end - start));
    };
    while (i < s.size()) {
        // Keeps the separator's own position, because next_code_point moves i past it and a
        // separator may take several bytes.
        std::size_t at = i;
        char32_t c = text::next_code_point(s, i);
        if (c == U',' || text::is_unicode_whitespace(c)) {
            cut(at);
            start = i;
        }
    }
    cut(s.size());
    return out;
}

}  // namespace

LocalDate today_local_date(const Clock& clock) { return LocalDate{days{local_day_of(clock.now())}}; }

std::optional<LocalDate> parse_ymd_date(std::string_view text) {
    std::string_view s = text::trim(text);
    // The engine's reader also takes a signed year of more digits; this form has none.
    if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
    auto day = parse_work_date(s);
    if (!day) return std::nullopt;
    return LocalDate{days{*day}};
}

std::string format_ymd(LocalDate date) { return day_text(day_number(date)); }

RosterDates resolve_roster_dates(std::optional<std::string_view> from_text, std::optional<std::string_view> to_text,
                                 const Clock& clock) {
    std::optional<LocalDate> from = from_text ? parse_ymd_date(*from_text) : std::nullopt;
    if (!from) {
        LocalDate today = today_local_date(clock);
        // iso_weekday is 1 on a Monday, so a Wednesday (3) goes back two days.
        from = today - days{iso_weekday(day_number(today)) - 1};
    }
    std::optional<LocalDate> to = to_text ? parse_ymd_date(*to_text) : std::nullopt;
    if (!to) to = *from + days{13};
    if (*to < *from) to = *from + days{6};
    // Runs last so that it bounds a given end date too: 2025-06-02 to 2025-12-31 ends on
    // 2025-08-03, which is 63 dates with both ends counted.
    if (*to - *from > days{kMaxWindowDays}) to = *from + days{kMaxWindowDays};

    RosterDates out{*from, *to, {}};
    out.dates.reserve(static_cast<std::size_t>((*to - *from).count() + 1));
    for (LocalDate d = *from; d <= *to; d += days{1}) out.dates.push_back(format_ymd(d));
    return out;
}

std::vector<std::int32_t> parse_roster_id_list(std::optional<std::string_view> text) {
    std::vector<std::int32_t> ids;
    if (!text) return ids;
    for (std::string_view piece : id_pieces(*text)) {
        std::string_view digits = piece;
        // from_chars accepts a minus sign but no plus, so one plus is removed here: "+7" gives 7,
        // while "++7" is skipped by the next test.
        if (digits.front() == '+') digits.remove_prefix(1);
        if (digits.empty() || digits.front() == '+') continue;
        std::int32_t v = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        // Drops numbers beyond 32 bits, such as 2147483648, pieces with a tail, such as "12a", and
        // zero or negative numbers.
        if (ec != std::errc() || end != digits.data() + digits.size() || v <= 0) continue;
        ids.push_back(v);
    }
    return ids;
}

std::string_view normalize_color_token(std::string_view text) {
    static constexpr std::string_view kTokens[] = {"danger", "violet", "success", "warning", "neutral"};
    std::string_view t = text::trim(text);
    // Returns the constant's view, not a part of the argument, so the result stays valid after the
    // text is gone.
    for (std::string_view token : kTokens)
        if (t == token) return token;
    return "info";
}

std::string default_group_timezone() { return "Asia/Shanghai"; }
std::string default_auto() { return "auto"; }

std::int64_t count_department_members(std::int32_t department_id,
                                      const std::unordered_map<std::int32_t, std::int64_t>& member_counts,
                                      const std::unordered_map<std::int32_t, std::vector<std::int32_t>>& child_departments,
                                      unsigned depth) {
    // The root is depth 0, so depth 24 still counts and 25 returns 0; this also ends the recursion
    // when the links form a loop.
    if (depth > kMaxDepartmentDepth) return 0;
    auto own = member_counts.find(department_id);
    std::int64_t total = own == member_counts.end() ? 0 : own->second;
    auto children = child_departments.find(department_id);
    if (children == child_departments.end()) return total;
    for (std::int32_t child : children->second)
        total += count_department_members(child, member_counts, child_departments, depth + 1);
    return total;
}

}  // namespace tessaro::ta
