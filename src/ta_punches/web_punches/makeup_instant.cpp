#include "ta_punches/web_punches/makeup_instant.hpp"

#include <optional>

#include "core/text.hpp"
#include "ta_punches/engine/local_clock.hpp"

namespace tessaro::ta {

namespace {

constexpr ApiError kBadDate{400, "补卡日期格式无效"};
constexpr ApiError kBadTimeForm{400, "补卡时间须为 HH:MM 格式"};
constexpr ApiError kBadHour{400, "小时无效"};
constexpr ApiError kBadMinute{400, "分钟无效"};

// Digits with an optional leading "+", up to `highest`. A value past the clock's range is refused
// rather than moved to its end: 25:75 is no time of day, and storing it as 23:59 would record a punch
// at a moment nobody gave.
std::optional<std::int32_t> clock_piece(std::string_view s, std::int32_t highest) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
        if (v > highest) return std::nullopt;
    }
    return static_cast<std::int32_t>(v);
}

}  // namespace

Result<std::int64_t> makeup_instant(std::string_view work_date, std::string_view time_hm) {
    std::string_view date = text::trim(work_date);
    if (!parse_work_date(date)) return std::unexpected(kBadDate);
    std::string_view time = text::trim(time_hm);
    std::size_t colon = time.find(':');
    if (colon == std::string_view::npos) return std::unexpected(kBadTimeForm);
    std::string_view rest = time.substr(colon + 1);
    auto hour = clock_piece(time.substr(0, colon), 23);
    if (!hour) return std::unexpected(kBadHour);
    auto minute = clock_piece(rest.substr(0, rest.find(':')), 59);
    if (!minute) return std::unexpected(kBadMinute);
    auto moment = date_minute_to_timestamp(date, *hour * 60 + *minute);
    if (!moment) return std::unexpected(kCheckInput);
    return *moment;
}

}  // namespace tessaro::ta
