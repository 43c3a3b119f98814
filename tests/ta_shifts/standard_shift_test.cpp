// The standard day shift has one set of values: the shifts table's column defaults, the seeded
// standard shift of a new organisation and the built-in rule of a day without any stored shift agree.
#include <gtest/gtest.h>

#include "support/shared_db.hpp"
#include "core/db/schema.hpp"
#include "ta_punches/engine/standard_shift.hpp"

namespace tessaro::ta {
namespace {

class StandardShift : public tessaro::testing::DatabaseTest {
protected:
    // The values a shift row holds, in the order of the built-in text below.
    static constexpr const char* kShiftValues =
        "start_minute || '/' || end_minute || '/' || crosses_midnight || '/' || break_minutes || '/' || "
        "grace_late_minutes || '/' || grace_early_minutes || '/' || absent_after_minutes || '/' || flexible_minutes || "
        "'/' || min_work_minutes || '/' || require_sign_out || '/' || auto_overtime_after_minutes || '/' || "
        "(capture_start_minute IS NULL AND capture_end_minute IS NULL)";

    static std::string builtin_values() {
        using S = StandardDayShift;
        auto b = [](bool v) { return std::string(v ? "true" : "false"); };
        return std::to_string(S::start_minute) + "/" + std::to_string(S::end_minute) + "/" + b(S::crosses_midnight) +
               "/" + std::to_string(S::break_minutes) + "/" + std::to_string(S::grace_late_minutes) + "/" +
               std::to_string(S::grace_early_minutes) + "/" + std::to_string(S::absent_after_minutes) + "/" +
               std::to_string(S::flexible_minutes) + "/" + std::to_string(S::min_work_minutes) + "/" +
               b(S::require_sign_out) + "/" + std::to_string(S::auto_overtime_after_minutes) + "/true";
    }
};

TEST_F(StandardShift, ANewShiftRowStartsFromTheStandardDay) {
    EXPECT_EQ(scalar(std::string("INSERT INTO attendance_native.shifts (org_num, code, name) VALUES (361, 'NEW', '新班次') "
                                 "RETURNING ") + kShiftValues),
              builtin_values());
}

TEST_F(StandardShift, TheSeededStandardShiftIsTheBuiltInOne) {
    exec("INSERT INTO vorn_common.think_organization (org_num, org_name) VALUES (362, '新组织')");
    ASSERT_TRUE(db::run_schema_step(pool()));
    EXPECT_EQ(scalar(std::string("SELECT name || '|' || ") + kShiftValues +
                     " FROM attendance_native.shifts WHERE org_num = 362 AND code = 'DAY'"),
              std::string(StandardDayShift::name) + "|" + builtin_values());
}

}  // namespace
}  // namespace tessaro::ta
