/*
 * Reduces request words to the few values stored for a group's rules, and reads and renders the
 * six rule values that a revision compares. The functions keep no state, and only
 * read_group_rule_values touches the database.
 */
#include "ta_shifts/mod/group_settings.hpp"

#include "core/text.hpp"

namespace tessaro::ta {

namespace {

// The column order must match the type list and the bindings in read_group_rule_values.
constexpr std::string_view kSelectGroupRule = R"sql(
SELECT default_shift_id, workdays, skip_holidays, require_signback, signback_mode, absent_review_mode
FROM attendance_native.attendance_groups
WHERE id = $1::int8 AND org_num = $2::int4
)sql";

}  // namespace

// The flag is false exactly when the mode is "off", in every branch. "Off" is not the word "off",
// so it gives (true, "daily"). The trimmed word is a view into the argument and is copied into the
// result.
SignbackPair signback_pair(const std::optional<std::string>& mode, bool require_signback) {
    std::string_view word = mode ? text::trim(*mode) : std::string_view();
    if (word.empty()) return require_signback ? SignbackPair{true, "daily"} : SignbackPair{false, "off"};
    if (word == "off") return {false, "off"};
    if (word == "monthly" || word == "abnormal_only") return {true, std::string(word)};
    return {true, "daily"};
}

// Case counts: " review " gives "review", but "Review" gives "auto".
std::string normalize_absent_review_mode(std::string_view text) {
    return text::trim(text) == "review" ? "review" : "auto";
}

Json group_rule_json(const GroupRuleValues& v) {
    return Json{{"default_shift_id", v.default_shift_id ? Json(*v.default_shift_id) : Json(nullptr)},
                {"workdays", v.workdays},
                {"skip_holidays", v.skip_holidays},
                {"require_signback", v.require_signback},
                {"signback_mode", v.signback_mode},
                {"absent_review_mode", v.absent_review_mode}};
}

Result<std::optional<GroupRuleValues>> read_group_rule_values(const db::DbPool& pool, std::int64_t group_id,
                                                              std::int32_t org_num) {
    TRY(auto row, (pool.query_opt<std::optional<std::int64_t>, std::vector<std::int32_t>, bool, bool, std::string,
                                  std::string>(kSelectGroupRule, group_id, org_num)));
    // A missing group is an empty value and not an error, which leaves the caller to choose the
    // answer.
    if (!row) return std::optional<GroupRuleValues>();
    auto& [shift, workdays, skip, require, mode, review] = *row;
    return std::optional<GroupRuleValues>(
        GroupRuleValues{shift, std::move(workdays), skip, require, std::move(mode), std::move(review)});
}

}  // namespace tessaro::ta
