#pragma once
// The what-if simulation of the rules centre: one work day evaluated by the day engine twice, under
// the stored rule and away policy ("current") and under the request's overrides of them ("draft"),
// with the figures that differ. The day is a real employee's stored day, or one made of the request's
// punches and absences under the rule of the named employee or the caller. Nothing is written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/request.hpp"
#include "core/http/response.hpp"
#include "ta_punches/rules_center/simulation_inputs.hpp"
#include "ta_shifts/values/clock.hpp"

namespace tessaro::ta {

struct SimulateRulesInput {
    std::optional<std::int32_t> user_id;
    std::optional<std::string> work_date;
    std::optional<std::string> now_time;
    std::vector<SimPunchInput> punches;
    std::vector<SimExcuseInput> excuses;
    std::int32_t approved_overtime_minutes = 0;
    std::optional<ShiftOverride> shift_override;
    std::optional<PolicyOverride> policy_override;

    static constexpr std::string_view record_name = "SimulateRulesInput";
    // `punches`, `excuses` and `approved_overtime_minutes` may be left out but not sent as null.
    static bool decode_json(const Json& j, SimulateRulesInput& out, json_decode::DecodeError& err);
};

// The answer: {"current", "diff", "draft", "sample_user", "work_date", "zero_write"}. Refusals:
// 400 "模拟日期格式无效" (before any query), those of the target employee check, and
// 400 "模拟当前时刻格式无效，请使用 HH:MM:SS" (after the queries).
Result<Json> simulate_rules(const db::DbPool& pool, const auth::ResolvedIdentity& who, const SimulateRulesInput& in,
                            const Clock& clock);

// POST /api/ta/rules/simulate.
Result<http::Response> simulate_rules_route(http::Request& req, const db::DbPool& pool, const Clock& clock);

}  // namespace tessaro::ta
