/*
 * Implements the date, text and failure conversions used by the open attendance handlers. The
 * functions keep no state; the current date comes from the shared system clock.
 */
#include "open_api/attendance/open_values.hpp"

#include "core/json.hpp"
#include "ta_shifts/values/attendance_values.hpp"
#include "ta_shifts/values/clock.hpp"

namespace tessaro::open_api::attendance {

bool is_ymd_date(std::string_view text) {
    // The length test must come first, as it makes the fixed indexes below valid.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    // The shape alone would accept "2024-02-30"; this parse refuses it.
    return ta::parse_ymd_date(text).has_value();
}

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

OpenFailure attendance_failure(const Failure& failure) {
    constexpr std::string_view kCode = "ATTENDANCE_ERROR";
    if (auto* e = std::get_if<ApiError>(&failure.value)) return {e->status, std::string(kCode), std::string(e->message)};
    if (auto* e = std::get_if<CodedApiError>(&failure.value))
        return {e->status, std::string(kCode), std::string(e->message)};
    // A finished answer: its "error" text when it is a JSON object that has one.
    const auto& answer = std::get<http::Response>(failure.value);
    std::string message;
    // Parsing without exceptions yields a discarded value for a body that is not JSON; is_object()
    // is then false and the message stays empty.
    Json doc = Json::parse(answer.body, nullptr, false);
    if (doc.is_object())
        if (auto it = doc.find("error"); it != doc.end() && it->is_string()) message = it->get<std::string>();
    // Without a usable "error" text the raw body becomes the message.
    return {answer.status, std::string(kCode), message.empty() ? answer.body : message};
}

std::string today_ymd() { return ta::format_ymd(ta::today_local_date(ta::system_clock())); }

}  // namespace tessaro::open_api::attendance
