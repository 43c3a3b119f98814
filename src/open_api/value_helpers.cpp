/*
 * Checks and converts loosely typed values from request bodies. Extra JSON is reduced to compact
 * text for storing and read back tolerantly. A time value goes by its JSON type: numbers and
 * integer texts pass through one rule for unit and range, while other texts are tried first as a
 * date-time with a zone and then as a local one. Absent and null input give an empty result rather
 * than a failure.
 */
#include "open_api/value_helpers.hpp"

#include <cmath>
#include <limits>

#include "core/civil_date.hpp"
#include "core/http/readers.hpp"
#include "core/text.hpp"

namespace tessaro::open_api {

namespace {

constexpr std::int64_t kMillisecondsFrom = 10000000000;  // 10^10: below, a number counts as seconds
constexpr std::int64_t kLocalOffsetSeconds = 8 * 3600;   // local texts are read at UTC+8

OpenFailure bad_format() {
    return {400, "INVALID_TIMESTAMP", "时间格式无效（支持 Unix 秒、Unix 毫秒、RFC3339 或 YYYY-MM-DD HH:MM:SS）"};
}
OpenFailure out_of_range() { return {400, "INVALID_TIMESTAMP", "时间戳超出合理范围（2000-01-01 至 2100-01-01）"}; }

// Settles unit and range for every numeric form. 1700000000000 is divided to 1700000000 and
// accepted; 9999999999 still counts as seconds and is refused as later than 2100.
OpenResult<std::optional<std::int64_t>> number_rule(std::int64_t v) {
    if (v >= kMillisecondsFrom || v <= -kMillisecondsFrom) v /= 1000;
    // Tested after the division, so both limits are in seconds. Both end instants are allowed.
    if (v < kEarliestTimestamp || v > kLatestTimestamp) return std::unexpected(out_of_range());
    return v;
}

// Converting a double outside the range of int64 is undefined behaviour, so such values are
// clamped first; the range check then refuses them even after division by 1000. NaN passes both
// comparisons, so the caller must exclude it.
std::int64_t saturate(double d) {
    d = std::trunc(d);
    // The literal rounds to 2^63 as a double, one more than the largest int64, hence `>=` rather
    // than `>`.
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

// A small reader of fixed layouts.
struct Cursor {
    std::string_view s;
    std::size_t i = 0;

    bool done() const { return i == s.size(); }
    bool take(char c) {
        if (i < s.size() && s[i] == c) return ++i, true;
        return false;
    }
    // Like take, it moves on only when it succeeds, so a failed try can be followed by another at
    // the same place.
    bool take_any(std::string_view chars, char* got = nullptr) {
        if (i < s.size() && chars.find(s[i]) != std::string_view::npos) {
            if (got) *got = s[i];
            return ++i, true;
        }
        return false;
    }
    // min_digits to max_digits ASCII digits.
    bool number(std::size_t min_digits, std::size_t max_digits, int& out) {
        std::size_t start = i;
        out = 0;
        while (i < s.size() && i - start < max_digits && s[i] >= '0' && s[i] <= '9') out = out * 10 + (s[i++] - '0');
        // Reading stops at max_digits and leaves the rest for the next step: "20245-01-01" gives
        // the year 2024, then the test for "-" fails on the 5.
        return i - start >= min_digits;
    }
};

struct DateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;

    bool valid() const {
        // The month is tested first because days_in_month relies on it. Lower bounds for the time
        // are not needed, since the reader takes no sign. A leap second, 60, is refused.
        return month >= 1 && month <= 12 && day >= 1 && static_cast<unsigned>(day) <= civil::days_in_month(year, static_cast<unsigned>(month)) &&
               hour <= 23 && minute <= 59 && second <= 59;
    }
    std::int64_t seconds_as_utc() const {
        return civil::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 + minute * 60 + second;
    }
};

bool read_date(Cursor& c, DateTime& t) {
    // Month and day may have one digit, so "2024-1-5" is read; the year needs exactly four.
    return c.number(4, 4, t.year) && c.take('-') && c.number(1, 2, t.month) && c.take('-') && c.number(1, 2, t.day);
}

// YYYY-MM-DD, "T" (or "t" or a blank), HH:MM:SS, an optional fraction, and "Z" or an offset.
std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
    Cursor c{text};
    DateTime t;
    if (!read_date(c, t) || !c.take_any("Tt ")) return std::nullopt;
    if (!c.number(2, 2, t.hour) || !c.take(':') || !c.number(2, 2, t.minute) || !c.take(':') || !c.number(2, 2, t.second))
        return std::nullopt;
    if (c.take('.')) {  // a fraction of a second is dropped
        std::size_t start = c.i;
        while (!c.done() && c.s[c.i] >= '0' && c.s[c.i] <= '9') ++c.i;
        if (c.i == start) return std::nullopt;
    }
    std::int64_t offset = 0;
    char sign = 0;
    if (c.take_any("Zz")) {
        offset = 0;
    } else if (c.take_any("+-", &sign)) {
        int oh = 0, om = 0;
        if (!c.number(2, 2, oh) || !c.take(':') || !c.number(2, 2, om) || oh > 23 || om > 59) return std::nullopt;
        // An offset east of UTC is positive and is subtracted at the end:
        // "2024-01-01T08:00:00+08:00" becomes midnight UTC, 1704067200.
        offset = (oh * 3600 + om * 60) * (sign == '-' ? -1 : 1);
    } else {
        // Without a zone the text is left to parse_local.
        return std::nullopt;
    }
    if (!c.done() || !t.valid()) return std::nullopt;
    return t.seconds_as_utc() - offset;
}

// "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%dT%H:%M", read at UTC+8.
std::optional<std::int64_t> parse_local(std::string_view text) {
    Cursor c{text};
    DateTime t;
    if (!read_date(c, t) || !c.take_any(" T")) return std::nullopt;
    if (!c.number(1, 2, t.hour) || !c.take(':') || !c.number(1, 2, t.minute)) return std::nullopt;
    // When no colon follows the minutes, the seconds stay 0; a colon without digits after it
    // fails.
    if (c.take(':') && !c.number(1, 2, t.second)) return std::nullopt;
    if (!c.done() || !t.valid()) return std::nullopt;
    return t.seconds_as_utc() - kLocalOffsetSeconds;
}

}  // namespace

OpenResult<std::optional<std::string>> validate_extra_json(const std::optional<Json>& value) {
    if (!value || value->is_null()) return std::optional<std::string>();
    if (!value->is_object())
        return std::unexpected(OpenFailure{400, "INVALID_EXTRA_JSON", "extra_json 必须是 JSON 对象（Key-Value 结构）"});
    std::string text = dump_json(*value);
    // The size is that of the compact text in bytes, not of what the client sent; exactly 65536
    // bytes still pass.
    if (text.size() > kMaxExtraJsonBytes)
        return std::unexpected(OpenFailure{400, "EXTRA_JSON_TOO_LARGE", "extra_json 扩展字段大小不能超过 64 KB"});
    return std::optional<std::string>(std::move(text));
}

std::string default_extra_json_text(const std::optional<std::string>& text) { return text ? *text : "{}"; }

Json parse_stored_extra_json(std::string_view stored) {
    std::string_view text = text::trim(stored);
    if (text.empty() || text == "{}") return Json::object();
    // With exceptions turned off, a broken text gives a discarded value, which is not an object
    // and so ends as an empty one.
    Json doc = Json::parse(text, nullptr, false);
    return doc.is_object() ? doc : Json::object();
}

OpenResult<std::optional<std::int64_t>> parse_flexible_timestamp(const std::optional<Json>& value) {
    if (!value || value->is_null()) return std::optional<std::int64_t>();
    const Json& v = *value;
    // Must come before the signed test, because is_number_integer is also true for unsigned
    // numbers, and a value above the int64 maximum would wrap to a negative one.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return number_rule(static_cast<std::int64_t>(u));
        return number_rule(saturate(static_cast<double>(u)));
    }
    if (v.is_number_integer()) return number_rule(v.get<std::int64_t>());
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (!std::isfinite(d)) return std::unexpected(bad_format());
        return number_rule(saturate(d));
    }
    if (!v.is_string()) return std::unexpected(bad_format());

    std::string_view text = text::trim(v.get_ref<const std::string&>());
    if (text.empty()) return std::optional<std::int64_t>();
    std::int64_t n = 0;
    std::string err;
    // A failed parse is no error yet; it only sends the text on to the date layouts, and `err` is
    // not used.
    if (http::text_parse::parse_integer(text, n, err)) return number_rule(n);
    // Date texts do not pass through number_rule, so the limits of 2000 and 2100 do not apply to
    // them.
    if (auto t = parse_rfc3339(text)) return std::optional<std::int64_t>(*t);
    if (auto t = parse_local(text)) return std::optional<std::int64_t>(*t);
    return std::unexpected(bad_format());
}

}  // namespace tessaro::open_api
