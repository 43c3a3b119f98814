/*
 * Turns a date and a time text at UTC+8 into Unix seconds, reading hour and minute strictly.
 */
#include "ta_punches/requests/request_times.hpp"

#include "core/text.hpp"

namespace tessaro::ta {

namespace {

constexpr std::int64_t kUtcOffsetSeconds = 28800;

std::optional<int> read_piece(std::string_view piece, int max) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    // At most nine digits, so the sum below cannot overflow an int; leading zeros count towards
    // the nine.
    if (piece.empty() || piece.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > max) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::int64_t> parse_hh_mm(LocalDate date, std::string_view text, int default_hour) {
    const std::string_view t = text::trim(text);
    int hour = default_hour, minute = 0;
    if (!t.empty()) {
        auto pieces = text::split(t, ':');
        auto h = read_piece(pieces[0], 23);
        if (!h) return std::nullopt;
        hour = *h;
        if (pieces.size() > 1) {
            auto m = read_piece(pieces[1], 59);
            if (!m) return std::nullopt;
            minute = *m;
        }
    }
    const std::int64_t midnight_utc = static_cast<std::int64_t>(date.time_since_epoch().count()) * 86400;
    // The local time is first counted as if it were UTC, then moved back eight hours: 1970-01-02
    // 09:30 gives 86400 + 32400 + 1800 - 28800 = 91800.
    return midnight_utc + hour * 3600 + minute * 60 - kUtcOffsetSeconds;
}

}  // namespace tessaro::ta
