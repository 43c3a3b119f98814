/*
 * Finds the employee behind a recognition by trying the clues from the most to the least specific.
 * The first clue that finds an account decides, and later ones are not consulted.
 */
#include "ta_devices/gateway/employee_match.hpp"

#include "core/text.hpp"

namespace tessaro::ta_devices {

namespace {

constexpr std::string_view kByNumberOrLogin = R"sql(
SELECT id FROM vorn_common.think_admin
 WHERE org_num=$1 AND is_delete=0 AND (lower(coalesce(user_num,''))=lower($2) OR lower(username)=lower($2))
 LIMIT 1)sql";

constexpr std::string_view kByCard = R"sql(
SELECT id FROM vorn_common.think_admin
 WHERE org_num=$1 AND is_delete=0 AND lower(coalesce(card,''))=lower($2)
 LIMIT 1)sql";

constexpr std::string_view kByName = R"sql(
SELECT id FROM vorn_common.think_admin
 WHERE org_num=$1 AND is_delete=0 AND lower(real_name)=lower($2)
 LIMIT 1)sql";

}  // namespace

Result<std::int32_t> resolve_gateway_employee(const db::DbPool& pool, std::int32_t org_num, const EmployeeClues& clues) {
    if (clues.user_id && *clues.user_id > 0) return *clues.user_id;
    // The array order is the priority: number or login, then card, then name.
    const std::pair<std::optional<std::string_view>, std::string_view> steps[] = {
        {clues.employee_no, kByNumberOrLogin}, {clues.card_no, kByCard}, {clues.name, kByName}};
    for (const auto& [clue, sql] : steps) {
        if (!clue) continue;
        std::string_view value = text::trim(*clue);
        // A blank clue must not reach the queries: they read a null number or card as empty text,
        // so it would match an account without one.
        if (value.empty()) continue;
        // A failed query ends the search at once; only an empty result moves on to the next clue.
        TRY(auto id, pool.query_opt<std::int32_t>(sql, org_num, value));
        if (id) return *id;
    }
    return std::unexpected(kEmployeeUnmatched);
}

}  // namespace tessaro::ta_devices
