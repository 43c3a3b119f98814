// The query-string reader on arbitrary query strings: decoded keys and values are always valid
// UTF-8, refusals are 400 with readable text, and integers read exactly when the text is a decimal
// number that fits.
//
// Input: the query string as sent (after '?').
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/http/readers.hpp"
#include "core/text.hpp"
#include "fuzz/fuzz_check.hpp"

namespace tessaro::fuzz {
namespace {

// Feeds one input to two readers and holds each answer against a rule. The raw query is first
// split into pairs, and each decoded value goes through check_integer, which compares the parser
// under test with reference_integer, a second reading in wider arithmetic. The same bytes then
// become a request's query, read into Listing, whose fields are all optional, and into Required,
// whose fields are not. A refusal there must be well formed and 400.
struct Listing {
    std::optional<std::int64_t> id;
    std::optional<std::uint32_t> page;
    std::optional<std::int16_t> size;
    std::optional<double> ratio;
    std::optional<bool> all;
    std::optional<std::string> q;
    TESSARO_FIELDS(Listing, id, page, size, ratio, all, q)
};

struct Required {
    std::int32_t id;
    std::string date;
    TESSARO_FIELDS(Required, id, date)
};

// An independent reading of a strict decimal integer: optional sign, digits only, within range.
template <class T>
std::optional<T> reference_integer(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // A minus sign refuses an unsigned type outright, so "-0" is no number here even though its
    // value would fit, while "+5" is.
    if (negative && std::is_unsigned_v<T>) return std::nullopt;
    if (s.empty()) return std::nullopt;
    __int128 value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Stopping above 2^64 at each digit keeps the next step's value * 10 + 9 far inside
        // __int128, however long the text is. The exact range of T is tested only after the loop.
        if (value > (static_cast<__int128>(1) << 64)) return std::nullopt;
    }
    // The sign is applied before the range test so that the lowest value is reachable: for int8_t
    // "-128" reads, while "128" is refused.
    if (negative) value = -value;
    if (value < static_cast<__int128>(std::numeric_limits<T>::min()) ||
        value > static_cast<__int128>(std::numeric_limits<T>::max()))
        return std::nullopt;
    return static_cast<T>(value);
}

template <class T>
void check_integer(std::string_view text) {
    T parsed{};
    std::string err;
    bool ok = http::text_parse::parse_integer(text, parsed, err);
    auto expected = reference_integer<T>(text);
    require(ok == expected.has_value(), "an integer reads exactly when it is a decimal number in range");
    if (ok) require(parsed == *expected, "an integer reads to its value");
    else require(!err.empty() && text::is_valid_utf8(err), "a refused integer says why");
}

}  // namespace
}  // namespace tessaro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaro;
    std::string_view query(reinterpret_cast<const char*>(data), size);

    for (const auto& [key, value] : http::parse_query_pairs(query)) {
        fuzz::require(text::is_valid_utf8(key) && text::is_valid_utf8(value), "decoded pairs are valid UTF-8");
        fuzz::check_integer<std::int64_t>(value);
        fuzz::check_integer<std::uint32_t>(value);
        fuzz::check_integer<std::int8_t>(value);
    }

    http::Request req;
    req.query = std::string(query);
    if (auto r = http::read_query<fuzz::Listing>(req); !r) {
        auto refusal = to_response(std::move(r).error());
        fuzz::require_well_formed_refusal(refusal);
        fuzz::require(refusal.status == 400, "a query that does not fit is refused with 400");
    }
    if (auto r = http::read_query<fuzz::Required>(req); !r) {
        auto refusal = to_response(std::move(r).error());
        fuzz::require_well_formed_refusal(refusal);
        fuzz::require(refusal.status == 400, "a query that does not fit is refused with 400");
    }
    return 0;
}
