// The exact bytes of the daily board's answer for an organisation that uses every kind of row: live
// days of every status, rows a manual review decided, a locked month read from stored evidence,
// inactive accounts, roster cells with and without a usable shift, excuses and overtime, names that
// need escaping or are not valid UTF-8; for a finished day and for today, with searches and filters;
// both as the object and as the route's text.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "golden_files.hpp"
#include "ta_punches/board/board_answer.hpp"
#include "ta_punches/engine/local_clock.hpp"

namespace tessaro::ta {
namespace {

using testing::expect_golden;

// The weekday has to agree with the rule tables, where organisation() sets weekday to 1 by hand.
// Moving this date to another weekday without changing that number would pair the punches with the
// wrong calendar.
constexpr const char* kDay = "2024-03-04";  // a Monday

// Reads exactly five characters, two digits on each side of the colon, and turns them into minutes
// since midnight: "08:55" gives (0 * 10 + 8) * 60 + 55 = 535. The result is dereferenced at once,
// so the date must be a real one.
std::int64_t at(const char* hhmm, const char* date = kDay) {
    int minute = ((hhmm[0] - '0') * 10 + (hhmm[1] - '0')) * 60 + (hhmm[3] - '0') * 10 + (hhmm[4] - '0');
    return *date_minute_to_timestamp(date, minute);
}

// Start and end are minutes since midnight, so 540 to 1080 is 09:00 to 18:00.
BoardShift shift(std::int64_t id, std::string name, int start, int end, bool enabled = true, bool is_default = false) {
    BoardShift s;
    s.id = id;
    s.name = std::move(name);
    s.start_minute = start;
    s.end_minute = end;
    s.enabled = enabled;
    s.is_default = is_default;
    return s;
}

// The time is placed on kDay. The id is repeated in the snapshot address, so the expected bytes
// show which punch an address came from. The default confidence 0.91 has no exact float value, so
// wherever it is printed the spelling depends on how the float is converted.
EnginePunch punch(std::int64_t id, const char* hhmm, std::string type, std::string device = "大门闸机",
                  std::optional<float> confidence = 0.91f) {
    EnginePunch p;
    p.id = id;
    p.ts = at(hhmm);
    p.punch_type = std::move(type);
    p.source_type = "visual_terminal";
    p.device_id = 3;
    p.device_name = std::move(device);
    p.snapshot_url = "/apikey.php/media/file/" + std::to_string(id) + "/ab";
    p.confidence = confidence;
    return p;
}

// The braces fill the members by position, so the order here must follow the struct. The employee
// number is derived from the id: 1001 gives "E1001".
BoardEmployee person(std::int32_t id, std::string username, std::string name, std::int32_t department,
                     std::string department_name, bool inactive = false) {
    return BoardEmployee{id, std::move(username), std::move(name), "E" + std::to_string(id), department,
                         std::move(department_name), inactive};
}

// A settled, unsigned record at version 1 with no review. The three records below start from it
// and change just what their case is about.
BoardStoredRecord record(std::int64_t id, std::string status) {
    BoardStoredRecord s;
    s.id = id;
    s.status = std::move(status);
    s.settlement_state = "settled";
    s.signback_status = "pending";
    s.result_version = 1;
    s.presence_state = "off_duty";
    s.rule_source = "group";
    s.shift_name = "标准班";
    return s;
}

// The argument changes nothing but month_locked, so the locked and unlocked expected files for the
// finished day differ through the lock alone.
BoardReads organisation(bool locked) {
    BoardReads reads;
    reads.policy.threshold_minutes = 20;
    reads.policy.daily_threshold_minutes = 45;
    BoardData& d = reads.data;
    d.month_locked = locked;
    d.external_sync_enabled = true;
    d.signback_enabled = true;
    d.entrance_offline_count = 2;
    // Monday in a numbering where 7 is Sunday; both groups list 1 among their workdays.
    d.rules.weekday = 1;
    // The default shift comes first, which is the order the rules expect from a read. Shift 3 is
    // disabled but still present, so a roster cell can name it.
    fill_board_shifts(d.rules, {shift(1, "标准班", 540, 1080, true, true), shift(2, "早班", 450, 960),
                                shift(3, "停用班", 600, 1140, false)});
    // Takes the employees of department 93, who work 07:30 to 16:00 by shift 2 unless a roster
    // cell says otherwise.
    BoardGroup dev;
    dev.name = "研发一组";
    dev.default_shift_id = 2;
    dev.department_ids = {93};
    dev.workdays = {1, 2, 3, 4, 5};
    dev.require_signback = true;
    dev.signback_mode = "daily";
    dev.absent_review_mode = "review";
    // Names neither users nor departments, which makes it the group for those whom the first group
    // doesn't take.
    BoardGroup everybody;
    everybody.name = "全员组";
    everybody.default_shift_id = 1;
    everybody.workdays = {1, 2, 3, 4, 5};
    everybody.signback_mode = "abnormal_only";
    everybody.absent_review_mode = "auto";
    d.rules.groups = {dev, everybody};
    // The four cells cover an enabled shift, a rest day without a shift, a shift id that doesn't
    // exist and a disabled shift. A cell that names a disabled shift still applies it.
    d.rules.cells[1006] = RosterCell{2, false};
    d.rules.cells[1007] = RosterCell{std::nullopt, true};
    d.rules.cells[1008] = RosterCell{99, false};
    d.rules.cells[1009] = RosterCell{3, false};

    // The odd texts are deliberate: 1004 has quotes, a backslash and a line break; 1005 has bytes
    // that can't occur in UTF-8 and a department name cut inside a three-byte character; 1014 has
    // an empty name. 1008, 1009 and 1014 get no punches below.
    d.employees = {
        person(1001, "zhang.san", "张三", 91, "财务部"),
        person(1002, "li.si", "李四", 91, "财务部"),
        person(1003, "wang.wu", "王五", 93, "研发部"),
        person(1004, "zhao\"6\"", "赵\\六\n", 93, "研发部"),
        person(1005, "bad.bytes", "名\xff\xfe字", 93, "研发部\xe5\x90"),
        person(1006, "cell.early", "早班员工", 93, "研发部"),
        person(1007, "cell.rest", "排休员工", 92, "出纳组"),
        person(1008, "cell.missing", "缺班员工", 92, "出纳组"),
        person(1009, "cell.disabled", "停用班员工", 92, "出纳组"),
        person(1010, "on.leave", "请假员工", 91, "财务部"),
        person(1011, "reviewed", "复核员工", 91, "财务部"),
        person(1012, "gone", "离职员工", 0, "未分配部门", true),
        person(1013, "away", "外出员工", 93, "研发部"),
        person(1014, "nobody", "", 0, "未分配部门"),
    };
    d.punches[1001] = {punch(1, "08:55", "in"), punch(2, "18:05", "out")};
    // In 31 minutes after the 09:00 start and out 40 minutes before the 18:00 end, with a last
    // punch that has no confidence.
    d.punches[1002] = {punch(3, "09:31", "in"), punch(4, "17:20", "out", "侧门", std::nullopt)};
    // Away from 10:00 to 11:10, which is 70 minutes and above both policy thresholds of 20 and 45.
    d.punches[1003] = {punch(5, "07:40", "in"), punch(6, "10:00", "out"), punch(7, "11:10", "in"),
                       punch(8, "16:10", "out")};
    d.punches[1004] = {punch(9, "09:00", "in", "门\"禁\\")};
    // The device name is an overlong encoding, which is invalid UTF-8 although its first byte
    // looks like the start of a two-byte character.
    d.punches[1005] = {punch(10, "09:05", "field", "\xc0\xaf"), punch(11, "18:30", "out")};
    d.punches[1006] = {punch(12, "07:25", "in"), punch(13, "16:01", "out")};
    // This employee's cell marks a rest day, so these are punches on a day off.
    d.punches[1007] = {punch(14, "10:00", "in"), punch(15, "15:00", "out")};
    // Arrives five minutes after the approved leave below ends at 13:30.
    d.punches[1010] = {punch(16, "13:35", "in"), punch(17, "18:00", "out")};
    d.punches[1011] = {punch(18, "09:20", "in"), punch(19, "18:00", "out")};
    d.punches[1012] = {punch(20, "09:00", "in")};
    // The first gap is 5 minutes, under the threshold of 20. The last punch is out at 14:00, so at
    // 15:00 on the day itself, with the shift running to 16:00, this is the absence still going
    // on.
    d.punches[1013] = {punch(21, "08:50", "in"), punch(22, "11:00", "out"), punch(23, "11:05", "in"),
                       punch(24, "14:00", "out")};
    d.excuses[1010] = {ApprovedExcuse{"leave", "事假", at("09:00"), at("13:30")}};
    d.overtime_minutes[1001] = 135;

    // The computed status is late, for 09:20 against 09:00, and the reviewer's decision is normal,
    // so the two can be told apart. The note holds a tab and quotes to exercise escaping. The
    // signed version equals the result version.
    BoardStoredRecord reviewed = record(501, "late");
    reviewed.manual_override = true;
    reviewed.manual_status = "normal";
    reviewed.review_note = "已核实\t\"迟到\"";
    reviewed.reviewer_name = "审核人";
    reviewed.signback_status = "confirmed";
    reviewed.signback_seal = std::string(64, 'a');
    reviewed.result_version = 3;
    reviewed.signed_version = 3;
    reviewed.first_in = "09:20:00";
    reviewed.last_out = "18:00:00";
    d.records[1011] = reviewed;

    BoardStoredRecord plain = record(502, "normal");
    plain.work_minutes = 460;
    plain.first_in = "08:55:00";
    plain.last_out = "18:05:00";
    // Mixes usable and unusable evidence: a number among the text flags, text where a count
    // belongs, and 2^64 - 1, which doesn't fit a signed 64-bit integer.
    plain.evidence = Json{{"late_seconds", 12},
                          {"latest_exit_capture_time", "18:05:00"},
                          {"anomaly_flags", Json::array({"a", 3, "b"})},
                          {"raw_event_count", 5},
                          {"effective_event_count", 4},
                          {"folded_event_count", "x"},
                          {"bounce_ignored_count", 18446744073709551615ull}};
    d.records[1001] = plain;

    // Empty rule source and shift name, an unknown presence and negative evidence figures show
    // what a locked row does when the stored values say nothing usable.
    BoardStoredRecord disputed = record(503, "absent");
    disputed.signback_status = "disputed";
    disputed.presence_state = "unknown";
    disputed.rule_source = "";
    disputed.shift_name = "";
    disputed.away_count = 2;
    disputed.away_minutes = 70;
    disputed.away_abnormal_count = 1;
    disputed.away_abnormal = true;
    disputed.evidence = Json{{"raw_event_count", -1}, {"late_seconds", -5}};
    d.records[1004] = disputed;
    return reads;
}

// Both ways of producing the answer are held to the same expected file, so they must agree byte
// for byte. A change to one alone fails here.
TEST(BoardAnswerGolden, TheAnswerKeepsItsBytes) {
    // The fields are the current instant, the current date and the date of the board. Noon on the
    // next day makes kDay a finished day.
    const BoardMoment finished{at("12:00", "2024-03-05"), "2024-03-05", kDay};
    // At 15:00 later punches such as 18:05 are still in the data, since organisation() doesn't
    // trim them.
    const BoardMoment today{at("15:00"), kDay, kDay};
    struct Case {
        const char* name;
        bool locked;
        BoardMoment moment;
        BoardSelection selection;
    };
    // A selection is a search text and a filter. The padded search text matches the names of 1006
    // to 1013 once trimmed, and is combined with a filter in the same case.
    const Case cases[] = {
        {"finished_day", false, finished, {}},
        {"finished_day_locked", true, finished, {}},
        {"today", false, today, {}},
        {"today_away_ongoing", false, today, {std::nullopt, "away_ongoing"}},
        {"finished_day_pending_action", false, finished, {std::nullopt, "pending_action"}},
        {"finished_day_search", false, finished, {std::string(" 员工 "), std::string("arrived")}},
        {"finished_day_search_nothing", false, finished, {std::string("nobody-at-all"), std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The data is built anew for each of the two calls, so nothing the first does to its copy
        // can reach the second.
        BoardReads reads = organisation(c.locked);
        const std::string golden = std::string("board_") + c.name + ".json";
        // The object that callers read by key, and the route's text written without it.
        expect_golden(golden, dump_json(daily_board_json(reads, c.selection, c.moment)));
        expect_golden(golden, daily_board_text(organisation(c.locked), c.selection, c.moment));
    }
}

}  // namespace
}  // namespace tessaro::ta
