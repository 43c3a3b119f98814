/*
 * Answers small questions for the open directory's writers: may this identity manage departments
 * or employees, does a text fit its limit, which state does a status word ask for. The text
 * helpers keep an absent value apart from an empty one, because the writers treat the two
 * differently. Failures raised by shared guards pass through refusal_of, which reduces them to a
 * status and a message, and then through map_user_error_to_open_code, which picks the code.
 */
#include "open_api/people/people_rules.hpp"

#include <chrono>

#include "core/auth/permissions.hpp"
#include "core/text.hpp"
#include "users/account_guards.hpp"

namespace tessaro::open_api::people {

OpenResult<void> check_department_manager(const auth::ResolvedIdentity& identity) {
    if (identity.scope == 2 || identity.has_rule(auth::kRuleDepartments)) return {};
    return std::unexpected(open_failure(403, "FORBIDDEN", "当前账号无部门管理权限"));
}

OpenResult<void> check_user_manager(const auth::ResolvedIdentity& identity) {
    // The guard's own refusal is dropped; the caller gets this fixed 403 whatever the guard
    // reported.
    if (users::require_user_management_rule(identity)) return {};
    return std::unexpected(open_failure(403, "FORBIDDEN", auth::kNoPermission.message));
}

// The limit itself still passes: with 64, a text of 64 characters gives false and one of 65 gives
// true.
bool exceeds_chars(const std::optional<std::string>& text, std::size_t limit) {
    return text && text::char_count(*text) > limit;
}

bool empty_or_over_1000_chars(const std::optional<std::string>& text) {
    return text && (text->empty() || text::char_count(*text) > 1000);
}

// A blank text comes back present but empty, not absent, so a coalesce in SQL stores the empty
// text instead of keeping the old value.
std::optional<std::string> trim_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return text::trimmed(*text);
}

std::optional<std::string> trim_lowercase_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return text::to_lower_ascii(text::trim(*text));
}

// The flag beats the word: enabled = true with status "left" gives true. An unknown or blank word
// gives the same empty result as no word.
std::optional<bool> parse_user_status(std::optional<bool> enabled, const std::optional<std::string>& status) {
    if (enabled) return *enabled;
    auto word = trim_lowercase_text(status);
    if (!word) return std::nullopt;
    if (*word == "active" || *word == "enabled") return true;
    if (*word == "left" || *word == "disabled" || *word == "inactive") return false;
    return std::nullopt;
}

Json id_json_object(std::optional<Json> record, std::int32_t id) {
    if (record) return std::move(*record);
    return Json{{"id", id}};
}

Refusal refusal_of(const Failure& failure) {
    if (const auto* e = std::get_if<ApiError>(&failure.value)) return {e->status, std::string(e->message)};
    if (const auto* e = std::get_if<CodedApiError>(&failure.value)) return {e->status, std::string(e->message)};
    // Failure is taken to hold one of three types; std::get throws if a fourth is added without a
    // branch above.
    const auto& response = std::get<http::Response>(failure.value);
    // Parsing with exceptions off yields a discarded value for a body that is no JSON, so the raw
    // body then serves as the message.
    Json body = Json::parse(response.body, nullptr, false);
    if (body.is_object() && body.contains("error") && body["error"].is_string())
        return {response.status, body["error"].get<std::string>()};
    return {response.status, response.body};
}

OpenFailure map_user_error_to_open_code(const Failure& failure, std::string_view fallback) {
    Refusal r = refusal_of(failure);
    std::string_view code = fallback;
    if (r.status == 409) code = "CONFLICT";
    else if (r.status == 404) code = "NOT_FOUND";
    else if (r.status == 400) code = r.message.find("最多") != std::string::npos ? "COMMON_AREA_LIMIT_EXCEEDED" : "INVALID_PARAMS";
    else if (r.status == 403) code = "FORBIDDEN";
    return OpenFailure{r.status, std::string(code), std::move(r.message)};
}

std::int64_t unix_now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace tessaro::open_api::people
