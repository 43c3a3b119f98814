// The roster's pure pieces: the paste tokens, the custom window of a cell edit, the snapshot lists as
// written and read back, the grid's text writer against its document, and the CSV of a grid.
#include <gtest/gtest.h>

#include <limits>

#include "core/json.hpp"
#include "ta_shifts/roster/cell_edit.hpp"
#include "ta_shifts/roster/roster_export.hpp"
#include "ta_shifts/roster/roster_grid_json.hpp"
#include "ta_shifts/roster/roster_staff_filter.hpp"
#include "ta_shifts/roster/staff_picker.hpp"
#include "ta_shifts/roster_undo/schedule_snapshots.hpp"

namespace tessaro::ta {
namespace {

using Tokens = std::vector<std::string>;

// Checks the roster's value functions with fixed inputs, without a server or database. Paste
// tokens and cell windows run through case tables; snapshot lists are written, read back and then
// fed broken texts. One sample grid serves both the JSON text writer and the CSV writer, so
// changing its values can also change the expected CSV. The helper here gives split_paste_tokens a
// fresh set per call, which keeps the cases independent of each other.
Tokens tokens_of(std::string_view text, std::size_t wanted = 2000) {
    std::unordered_set<std::string> taken;
    return split_paste_tokens(text, taken, wanted);
}

TEST(PasteTokens, PiecesLoseTheirSignsAndRepeatsInOtherCase) {
    struct Case {
        std::string text;
        Tokens tokens;
    };
    // In the first case ALICE lowers to alice, a form already taken by @Alice, so it is dropped
    // and the first spelling stays. A piece made only of signs yields no token. Full-width
    // punctuation, U+3000, U+00A0 and U+2028 separate pieces just as ASCII blanks do.
    const Case cases[] = {
        {"@Alice bob ALICE\n@@carol dave", {"Alice", "bob", "carol", "dave"}},
        {"a；b、c，d", {"a", "b", "c", "d"}},
        {"@@", {}},
        {" ,; \t\r\n", {}},
        {"张三\u3000李四\u00A0王五\u2028赵六", {"张三", "李四", "王五", "赵六"}},
        {"a@b @c@ d", {"a@b", "c@", "d"}},  // only the signs in front go
        {"Ä ä", {"Ä"}},                     // lower case beyond ASCII
        {"x;;y,,z", {"x", "y", "z"}},
    };
    for (const Case& c : cases) EXPECT_EQ(tokens_of(c.text), c.tokens) << c.text;
    // The limit ends the list early: 2 stops after b, and 0 yields nothing.
    EXPECT_EQ(tokens_of("a b c d", 2), (Tokens{"a", "b"}));
    EXPECT_EQ(tokens_of("a b", 0), Tokens{});

    // The set of taken forms is the caller's: a second text skips what the first yielded.
    std::unordered_set<std::string> taken;
    EXPECT_EQ(split_paste_tokens("Bob amy", taken, 10), (Tokens{"Bob", "amy"}));
    EXPECT_EQ(split_paste_tokens("BOB cy", taken, 10), Tokens{"cy"});
    EXPECT_TRUE(taken.contains("bob"));
}

TEST(CellEditWindow, CustomValuesAreBroughtIntoRangeAndTheCrossingDerived) {
    struct Case {
        const char* what;
        ScheduleCellInput in;
        CustomWindow out;
    };
    auto input = [](std::optional<int> start, std::optional<int> end, std::optional<int> flexible,
                    std::optional<bool> crosses, bool rest = false) {
        ScheduleCellInput i;
        i.custom_start_minute = start;
        i.custom_end_minute = end;
        i.custom_flexible_minutes = flexible;
        i.custom_crosses_midnight = crosses;
        i.is_rest_day = rest;
        return i;
    };
    // An end at or before the start means crossing midnight, so 1320 to 360 and even 600 to 600
    // give true. A start alone leaves the flag empty, and a flag that was sent wins over the
    // derived one. Minutes outside the day (1440, -1) are dropped, whereas flexible minutes are
    // pulled to the nearest bound of 0 to 240. A rest day loses every custom value, the explicit
    // flag included.
    const Case cases[] = {
        {"night window", input(1320, 360, {}, {}), {1320, 360, {}, true}},
        {"day window", input(540, 1080, {}, {}), {540, 1080, {}, false}},
        {"equal ends", input(600, 600, {}, {}), {600, 600, {}, true}},
        {"start alone", input(600, {}, {}, {}), {600, {}, {}, {}}},
        {"explicit false", input(1320, 360, {}, false), {1320, 360, {}, false}},
        {"out of the day", input(1440, -1, {}, {}), {{}, {}, {}, {}}},
        {"flexible above", input({}, {}, 300, {}), {{}, {}, 240, {}}},
        {"flexible below", input({}, {}, -5, {}), {{}, {}, 0, {}}},
        {"rest day", input(540, 1080, 30, true, true), {{}, {}, {}, {}}},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_custom_window(c.in), c.out) << c.what;
}

TEST(SnapshotLists, AreWrittenCompactlyInTheirKeyOrder) {
    // The first row fills every field, and its note holds a quote and a backslash that need
    // escaping. The second leaves the optional fields empty, which must be written as null rather
    // than left out.
    std::vector<ScheduleSnapshotRow> rows{
        {5, "2025-03-01", 42, false, "batch", "夜\"班\\", 1320, 360, 10, true},
        {6, "2025-03-02", std::nullopt, true, "manual", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    EXPECT_EQ(schedule_rows_json_text(rows),
              "[{\"user_id\":5,\"work_date\":\"2025-03-01\",\"shift_id\":42,\"is_rest_day\":false,\"source\":\"batch\","
              "\"note\":\"夜\\\"班\\\\\",\"custom_start_minute\":1320,\"custom_end_minute\":360,"
              "\"custom_flexible_minutes\":10,\"custom_crosses_midnight\":true},"
              "{\"user_id\":6,\"work_date\":\"2025-03-02\",\"shift_id\":null,\"is_rest_day\":true,\"source\":\"manual\","
              "\"note\":\"\",\"custom_start_minute\":null,\"custom_end_minute\":null,\"custom_flexible_minutes\":null,"
              "\"custom_crosses_midnight\":null}]");
    EXPECT_EQ(snapshot_keys_json_text({{5, "2025-03-01"}, {6, "2025-03-02"}}),
              "[{\"u\":5,\"d\":\"2025-03-01\"},{\"u\":6,\"d\":\"2025-03-02\"}]");
    EXPECT_EQ(schedule_rows_json_text({}), "[]");
    EXPECT_EQ(snapshot_keys_json_text({}), "[]");
    // What the writer gives, the reader takes back.
    EXPECT_EQ(deserialize_schedule_snapshot_row(schedule_rows_json_text(rows)), rows);
}

TEST(SnapshotLists, AreReadByKeyNameAndFailWhole) {
    // As the database gives it back: its own key order and spacing.
    auto reordered = deserialize_schedule_snapshot_row(
        " [{\"note\": \"n\", \"source\": \"batch\", \"user_id\": 7, \"shift_id\": 3, \"work_date\": \"2025-03-03\", "
        "\"is_rest_day\": false, \"custom_end_minute\": 90, \"custom_start_minute\": null, \"extra\": [1], "
        "\"custom_crosses_midnight\": false, \"custom_flexible_minutes\": 0}] \n");
    ASSERT_TRUE(reordered);
    // The unknown key extra is skipped along with its array value. A flexible value of 0 stays 0
    // while a null start stays empty, so the two must remain distinct.
    EXPECT_EQ(*reordered, (std::vector<ScheduleSnapshotRow>{{7, "2025-03-03", 3, false, "batch", "n", std::nullopt, 90, 0,
                                                             false}}));
    auto sparse = deserialize_schedule_snapshot_row(
        "[{\"user_id\":7,\"work_date\":\"2025-03-03\",\"is_rest_day\":true,\"source\":\"s\",\"note\":\"\"}]");
    ASSERT_TRUE(sparse);
    EXPECT_EQ(*sparse, (std::vector<ScheduleSnapshotRow>{{7, "2025-03-03", std::nullopt, true, "s", "", std::nullopt,
                                                          std::nullopt, std::nullopt, std::nullopt}}));
    // An empty list is a successful read with no rows, distinct from the empty optional of a
    // failure.
    EXPECT_EQ(deserialize_schedule_snapshot_row("[]"), std::vector<ScheduleSnapshotRow>{});

    const std::string good = "{\"user_id\":7,\"work_date\":\"d\",\"is_rest_day\":true,\"source\":\"s\",\"note\":\"\"}";
    // 2147483648 is one more than a 32-bit int holds and must be refused rather than wrapped. A
    // repeated user_id fails too, instead of the last one winning. An optional key such as
    // shift_id may be absent or null, but not a string.
    const char* broken[] = {
        "[{\"user_id\":7,\"work_date\":\"d\",\"is_rest_day\":true,\"note\":\"\"}]",                 // no source
        "[{\"user_id\":7,\"user_id\":8,\"work_date\":\"d\",\"is_rest_day\":true,\"source\":\"s\",\"note\":\"\"}]",
        "[{\"user_id\":\"7\",\"work_date\":\"d\",\"is_rest_day\":true,\"source\":\"s\",\"note\":\"\"}]",
        "[{\"user_id\":2147483648,\"work_date\":\"d\",\"is_rest_day\":true,\"source\":\"s\",\"note\":\"\"}]",
        "[{\"user_id\":7,\"work_date\":\"d\",\"is_rest_day\":true,\"source\":null,\"note\":\"\"}]",
        "[{\"user_id\":7,\"work_date\":\"d\",\"is_rest_day\":true,\"source\":\"s\",\"note\":\"\",\"shift_id\":\"1\"}]",
        "[[7,\"d\",null,true,\"s\",\"\"]]",  // the positional form is no stored row
        "{}",
        "null",
        "",
    };
    for (const char* text : broken) EXPECT_FALSE(deserialize_schedule_snapshot_row(text)) << text;
    EXPECT_FALSE(deserialize_schedule_snapshot_row("[" + good + "] x"));
    // The valid first row isn't returned on its own: the reader gives the full list or nothing.
    EXPECT_FALSE(deserialize_schedule_snapshot_row("[" + good + ",1]"));
    EXPECT_TRUE(deserialize_schedule_snapshot_row("[" + good + "," + good + "]"));

    auto keys = deserialize_snapshot_key("[{\"d\": \"2025-03-01\", \"u\": 5}, {\"u\": 6, \"d\": \"x\", \"z\": 1}]");
    ASSERT_TRUE(keys);
    // The date text isn't checked here, so x comes through as it is.
    EXPECT_EQ(*keys, (std::vector<SnapshotKey>{{5, "2025-03-01"}, {6, "x"}}));
    for (const char* text : {"[{\"u\":5}]", "[{\"d\":\"x\"}]", "[{\"u\":5.5,\"d\":\"x\"}]", "[[5,\"x\"]]", "[1]", "5"})
        EXPECT_FALSE(deserialize_snapshot_key(text)) << text;
}

// Names and notes carry characters the writers must treat specially: a quote in the department, a
// comma and a line feed in the first employee, a tab in the note.
ScheduleGrid sample_grid() {
    ScheduleGrid g;
    g.from = "2025-06-02";
    g.to = "2025-06-04";
    g.dates = {"2025-06-02", "2025-06-03", "2025-06-04"};
    ShiftRow day;
    day.id = 3;
    day.code = "D";
    day.name = "早班";
    day.start_minute = 510;
    day.end_minute = 1050;
    g.shifts = {day};
    g.departments = {{8, "部\"门", 0, 2, 3, 1}};
    g.groups = {{4, "组", "roster", std::nullopt, "", {8}, {1, 2}, 2}};
    g.employees = {{1, "u1", "张,三", "E\n1", 8, "部\"门"}, {2, "u2", "=SUM(A1)", "", 0, ""}};
    RosterCell custom;
    custom.user_id = 1;
    custom.work_date = "2025-06-02";
    custom.shift_id = 3;
    custom.shift_name = "早班";
    custom.shift_code = "D";
    custom.color_token = "success";
    custom.source = "manual";
    custom.note = "备注\t";
    custom.custom_start_minute = 510;
    custom.effective_start_minute = 510;
    custom.effective_end_minute = 1050;
    // Only the end is custom here, and the shift itself starts at 510, so the 22:00 in the CSV has
    // to come from the effective fields: 1320 to 360 with crossing prints as 22:00-+1 06:00.
    RosterCell night = custom;
    night.work_date = "2025-06-03";
    night.shift_name = "夜班";
    night.custom_start_minute = std::nullopt;
    night.custom_end_minute = 360;
    night.custom_crosses_midnight = true;
    night.effective_start_minute = 1320;
    night.effective_end_minute = 360;
    night.effective_crosses_midnight = true;
    // Keeps the shift id and name copied from custom, yet the CSV shows 休: the rest flag comes
    // first.
    RosterCell rest = custom;
    rest.work_date = "2025-06-04";
    rest.is_rest_day = true;
    RosterCell replaced = custom;  // an earlier cell of the same day, which the later one replaces
    replaced.user_id = 2;
    replaced.work_date = "2025-06-03";
    // Without a shift or a name, this cell leaves employee 2 a blank CSV field on 06-03, where the
    // earlier one would have printed 早班.
    RosterCell later = replaced;
    later.custom_start_minute = std::nullopt;
    later.shift_name = "";
    later.shift_id = std::nullopt;
    g.schedules = {custom, night, rest, replaced, later};
    g.holidays = {{"2025-06-02", "端午", "holiday", "CN"}};
    g.page = 1;
    g.page_size = 100;
    g.total_employees = 2;
    g.total_pages = 1;
    g.org_total_employees = 2;
    g.org_unscheduled_employees = 0;
    g.recent_batch = RecentBatch{9, "2人 · 3格 (fill)", "2025-06-02", "2025-06-03", 3, "06-02 09:30"};
    return g;
}

TEST(GridText, IsTheDocumentsBytes) {
    ScheduleGrid g = sample_grid();
    // Both sides must give the same JSON, so a field added or reordered in one alone fails here.
    EXPECT_EQ(schedule_grid_json_text(g), dump_json(schedule_grid_json(g)));
    g.recent_batch.reset();
    g.schedules.clear();
    g.employees.clear();
    EXPECT_EQ(schedule_grid_json_text(g), dump_json(schedule_grid_json(g)));
    // Counts the top-level keys, so a key added on both sides still has to be entered here.
    EXPECT_EQ(schedule_grid_json(g).size(), 16u);
}

TEST(GridCsv, HasAByteOrderMarkLineFeedsAndQuotedFieldsOnly) {
    // Fields are quoted only for a comma, a quote or a line feed, and a quote inside is doubled.
    // Hours come from minutes: 510 is 08:30 and 1050 is 17:30. Employee 2 has no number, so that
    // line starts with a comma.
    EXPECT_EQ(roster_csv(sample_grid()),
              "\xEF\xBB\xBF工号,姓名,账号,部门,2025-06-02,2025-06-03,2025-06-04\n"
              "\"E\n1\",\"张,三\",u1,\"部\"\"门\",早班(08:30-17:30),夜班(22:00-+1 06:00),休\n"
              ",=SUM(A1),u2,,,,\n");
    EXPECT_EQ(roster_csv_file_name(sample_grid()), "attendance-roster-2025-06-02-to-2025-06-04.csv");
}

TEST(RosterFilterValues, PatternsAndOffsets) {
    EXPECT_EQ(roster_text_pattern(std::nullopt), std::nullopt);
    // The ideographic space counts as blank, so nothing is left after trimming, and that means no
    // filter rather than a pattern.
    EXPECT_EQ(roster_text_pattern(" \u3000 "), std::nullopt);
    // After trimming and lowering, a % goes on either side; the typed _ and % stay as they are.
    EXPECT_EQ(roster_text_pattern("  ZhAng_% "), "%zhang_%%");
    EXPECT_EQ(page_offset(1, 100), 0);
    EXPECT_EQ(page_offset(3, 100), 200);
    // The product would overflow 64 bits, so the offset stops at the largest value instead of
    // wrapping.
    EXPECT_EQ(page_offset(std::numeric_limits<std::int64_t>::max(), 500), std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace tessaro::ta
