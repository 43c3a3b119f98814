// The main window's decisions on its state: enabled controls, texts, refresh generations, actions.
#include <gtest/gtest.h>

#include "common/win32_codes.hpp"
#include "tray/helper_model.hpp"

namespace vorn::tray {
namespace {

// Builds the state after a first snapshot. The defaults describe a running service's usual
// settings: the first optional argument is the accepted-controls mask, the second the start type.
// healthy, busy and the network part keep their initial values, so a test that needs them sets
// them itself.
HelperState arrived(std::uint32_t state, std::uint32_t controls = 7, std::uint32_t start_type = 3) {
    HelperState s;
    s.snapshot_arrived = true;
    s.service.state = state;
    s.service.controls_accepted = controls;
    s.service.start_type = start_type;
    return s;
}

// Asks control_enabled for each id of a fixed list and keeps those that are on. The ids run
// upwards and vectors compare in order, so an expected list must be ascending too.
std::vector<int> enabled_ids(const HelperState& s) {
    std::vector<int> ids;
    // An id that is not in this list is never asked about here. A new control has to be added, or
    // the tables below stay green whatever its state is.
    for (int id : {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 115})
        if (control_enabled(s, id)) ids.push_back(id);
    return ids;
}

// Neighbouring rows differ in one input, which shows what each id depends on. Start type 4 takes
// away 101 when stopped and 103 when running, healthy adds 100, and an unknown start type removes
// 105 but leaves 101. Ids 106 to 110 are on in every row, even before a snapshot.
TEST(ControlStates, FollowTheServiceState) {
    // arrived leaves healthy off, so this row's state is prepared before the table.
    HelperState healthy = arrived(4);
    healthy.service.healthy = true;
    struct Case {
        const char* story;
        HelperState state;
        std::vector<int> enabled;
    } cases[] = {
        {"before the first snapshot", HelperState{}, {106, 107, 108, 109, 110}},
        {"stopped", arrived(1, 0), {101, 105, 106, 107, 108, 109, 110}},
        {"stopped and disabled", arrived(1, 0, 4), {105, 106, 107, 108, 109, 110}},
        {"running, backend not ready", arrived(4), {102, 103, 104, 105, 106, 107, 108, 109, 110, 115}},
        {"running and healthy", healthy, {100, 102, 103, 104, 105, 106, 107, 108, 109, 110, 115}},
        {"running, disabled", arrived(4, 7, 4), {102, 104, 105, 106, 107, 108, 109, 110, 115}},
        {"paused", arrived(7), {101, 103, 104, 105, 106, 107, 108, 109, 110}},
        {"paused without pause and continue", arrived(7, 1), {103, 104, 105, 106, 107, 108, 109, 110}},
        {"start pending", arrived(2, 0), {105, 106, 107, 108, 109, 110}},
        {"start type unknown", arrived(1, 0, 0), {101, 106, 107, 108, 109, 110}},
    };
    for (const auto& c : cases) EXPECT_EQ(enabled_ids(c.state), c.enabled) << c.story;
}

// Busy covers the action itself and awaiting_refresh the time until its effect has been read. Each
// pass sets just one of the two, so either flag alone must be enough to disable the actions.
TEST(ControlStates, WhileAnActionRunsOrAwaitsItsRefreshEveryActionIsDisabled) {
    for (bool busy : {true, false}) {
        HelperState s = arrived(4);
        s.service.healthy = true;
        // A healthy running service with a missing rule would otherwise enable 100 and 111 as
        // well. Their absence from the expected list shows that the flags override these
        // conditions.
        s.network.rule_state = kRuleMissing;
        s.busy = busy;
        s.awaiting_refresh = !busy;
        EXPECT_EQ(enabled_ids(s), (std::vector<int>{106, 107, 108, 109, 110}));
    }
}

// An unknown rule state counts as repairable only with error 5, access denied, since the action
// asks for administrator rights. With error 31 the cause is something else and the button stays
// off.
TEST(ControlStates, AllowLanIsOfferedForAMissingRuleOrAnUnreadableOne) {
    HelperState s = arrived(4);
    for (auto [state, error, on] : {std::tuple{kRuleMissing, 0u, true}, std::tuple{kRuleUnknown, 5u, true},
                                     std::tuple{kRuleUnknown, 31u, false}, std::tuple{kRuleFine, 0u, false},
                                     std::tuple{kRuleNoService, 1060u, false}}) {
        // Both fields are written on every pass because all cases share one state; otherwise a
        // case would inherit the error of the one before it.
        s.network.rule_state = state;
        s.network.firewall_error = error;
        EXPECT_EQ(control_enabled(s, 111), on) << state << "/" << error;
    }
    // Control 107 stays on even while an action is busy, as the tests above show. A running
    // elevation for the log is what turns it off.
    s.log_elevation = true;
    EXPECT_FALSE(control_enabled(s, 107));
}

// Two states need a second field to choose the text. State 4 is split by healthy, and state 0,
// where no service state was read, by the query error: 1060 means not installed, while 5 means
// unreadable.
TEST(StatusTexts, NameTheServiceState) {
    struct Case {
        std::uint32_t state;
        bool healthy;
        std::uint32_t error;
        const char16_t* text;
    } cases[] = {
        {1, false, 0, u"服务已停止"}, {2, false, 0, u"正在启动"},   {3, false, 0, u"正在停止"},
        {4, true, 0, u"服务可用"},    {4, false, 0, u"后台未就绪"}, {5, false, 0, u"正在继续"},
        {6, false, 0, u"正在暂停"},   {7, false, 0, u"服务已暂停"}, {0, false, 1060, u"服务未安装"},
        {0, false, 5, u"无法读取服务"},
    };
    for (const auto& c : cases) {
        HelperState s = arrived(c.state);
        s.service.healthy = c.healthy;
        s.service.query_error = c.error;
        EXPECT_EQ(service_status_text(s), c.text) << c.state;
    }
    // Without a snapshot the state is also 0, yet the text says that the service is being read and
    // reports no failure.
    EXPECT_EQ(service_status_text(HelperState{}), u"正在读取服务");
    EXPECT_EQ(tray_tip_text(HelperState{}), u"砺衡考勤 VORN Time · 正在读取服务");
}

TEST(StatusTexts, TheDetailShowsTheUptimeOrTheQueryError) {
    HelperState s = arrived(4);
    s.service.healthy = true;
    // 90061 is 86400 + 3600 + 60 + 1: one day, one hour, one minute, and a second that is dropped.
    // Hours and minutes are padded to two digits, the days are not.
    s.service.uptime = 90061;
    EXPECT_EQ(status_detail_text(s), u"127.0.0.1:3281  ·  已运行 1 天 01 小时 01 分");
    // Seconds are cut off and not rounded, so 59 of them still show as zero minutes.
    s.service.uptime = 59;
    EXPECT_EQ(status_detail_text(s), u"127.0.0.1:3281  ·  已运行 0 天 00 小时 00 分");
    s.service.uptime = 1000 * 86400ull + 23 * 3600 + 59 * 60;
    EXPECT_EQ(status_detail_text(s), u"127.0.0.1:3281  ·  已运行 1000 天 23 小时 59 分");
    // The uptime keeps its large value here, but it is no longer shown once the service is not
    // healthy.
    s.service.healthy = false;
    s.service.query_error = 5;
    EXPECT_EQ(status_detail_text(s), u"Windows 服务查询失败（5）");
    // A service that is not installed is no query failure: the status text already says so, and
    // the detail falls back to the plain local address.
    s.service.query_error = 1060;
    EXPECT_EQ(status_detail_text(s), u"本机管理地址  127.0.0.1:3281");
}

// Only the paused state changes the caption, because the same button then continues the service.
// The colours separate a running but unready backend, a warning, from a stopped service, which is
// a normal condition.
TEST(StatusTexts, TheStartButtonContinuesAPausedService) {
    EXPECT_EQ(start_button_text(arrived(7)), u"继续");
    EXPECT_EQ(start_button_text(arrived(1)), u"启动");
    HelperState running = arrived(4);
    running.service.healthy = true;
    EXPECT_EQ(status_title_colour(running), StatusColour::Healthy);
    EXPECT_EQ(status_title_colour(arrived(4)), StatusColour::Warning);
    EXPECT_EQ(status_title_colour(arrived(1)), StatusColour::Normal);
}

// A refresh started before an action may end after it and would bring back the old state. Each
// result therefore carries the generation it was started in. Finishing the action raises the
// generation from 0 to 1, so the result with 0 is dropped and the one with 1 is applied.
TEST(Refresh, AResultOfAnOlderGenerationIsDroppedAndTheNextOneApplied) {
    HelperState s = arrived(4);
    s.refresh_running = true;
    RefreshResult before{0, {}, {}};
    before.service.state = 1;
    ASSERT_TRUE(begin_service_action(s, u"stop").has_value());
    // Finishing clears busy and sets awaiting_refresh in the same call, so the action buttons are
    // not enabled in between on outdated data.
    EXPECT_EQ(finish_service_action(s, 0), u"服务操作已完成");
    EXPECT_EQ(s.generation, 1u);
    EXPECT_TRUE(s.awaiting_refresh);
    EXPECT_FALSE(s.busy);

    EXPECT_EQ(take_refresh_result(s, &before), RefreshOutcome::Dropped);
    // A dropped result still ends its refresh, but it does not satisfy the wait: awaiting_refresh
    // stays on until a result of the current generation arrives.
    EXPECT_FALSE(s.refresh_running);
    EXPECT_EQ(s.service.state, 4u) << "the state from before the action is not shown";
    EXPECT_TRUE(s.awaiting_refresh);

    RefreshResult after{1, {}, {}};
    after.service.state = 1;
    EXPECT_EQ(take_refresh_result(s, &after), RefreshOutcome::Applied);
    EXPECT_EQ(s.service.state, 1u);
    EXPECT_FALSE(s.awaiting_refresh);
    // A null result is answered with its own outcome and is not read.
    EXPECT_EQ(take_refresh_result(s, nullptr), RefreshOutcome::NoRecord);
}

TEST(Actions, OneAtATimeWithTheirProgressTextsAndParameters) {
    HelperState s = arrived(4);
    EXPECT_EQ(begin_service_action(s, u"allow-lan"), Text(u"正在请求管理员授权并配置局域网规则…"));
    // A refused start returns no text and leaves current_action as it was, so the running action
    // keeps its name for the result text.
    EXPECT_FALSE(begin_service_action(s, u"stop").has_value()) << "busy";
    EXPECT_EQ(s.current_action, u"allow-lan");
    // allow-lan has a switch of its own; a service action is passed as the word after --service.
    EXPECT_EQ(service_action_parameters(u"allow-lan"), u"--allow-lan");
    EXPECT_EQ(service_action_parameters(u"restart"), u"--service restart");
    // The first state is still busy, so a second one is needed to see another action's progress
    // text.
    HelperState t = arrived(4);
    EXPECT_EQ(begin_service_action(t, u"pause"), Text(u"正在执行服务操作…"));
}

// The codes 42001 to 42004 have their own texts for allow-lan only. The same 42001 after start is
// printed as an ordinary Windows error. Code 1223, a cancelled elevation, gives one text for both
// kinds of action.
TEST(Actions, TheResultTextFollowsTheActionAndItsCode) {
    struct Case {
        const char16_t* action;
        std::uint32_t code;
        const char16_t* text;
    } cases[] = {
        {u"allow-lan", 0, u"已配置局域网入站规则"},
        {u"stop", 0, u"服务操作已完成"},
        {u"allow-lan", 1223, u"已取消管理员授权"},
        {u"start", 1223, u"已取消管理员授权"},
        {u"allow-lan", 42001, u"组织防火墙策略限制入站，请联系网络管理员。"},
        {u"allow-lan", 42002, u"发现非本应用管理的同名规则，请管理员确认。"},
        {u"allow-lan", 42003, u"可能存在覆盖放行的入站阻止规则，请管理员检查。"},
        {u"allow-lan", 42004, u"无法确认规则已写入，请查看网络诊断。"},
        {u"allow-lan", 5, u"未能配置防火墙规则（Windows 错误 5）。请检查权限和防火墙服务。"},
        {u"start", 42001, u"服务操作失败（Windows 错误 42001）。可查看服务日志。"},
        {u"restart", 1058, u"服务操作失败（Windows 错误 1058）。可查看服务日志。"},
    };
    for (const auto& c : cases) EXPECT_EQ(action_done_text(c.action, c.code), c.text) << c.code;
}

TEST(Actions, TheOtherResultTexts) {
    EXPECT_EQ(log_view_done_text(0), u"已打开服务日志");
    EXPECT_EQ(log_view_done_text(1223), u"已取消授权，服务日志未打开。");
    EXPECT_EQ(log_view_done_text(2), u"无法打开服务日志（Windows 错误 2）。");
    EXPECT_EQ(password_reset_done_text(0), u"管理员密码已更新，请使用新密码登录。");
    EXPECT_EQ(password_reset_done_text(1223), u"已退出密码恢复。");
    // This exit code gets the same text as 1223: leaving the recovery window counts as a choice of
    // the user and not as a failure.
    EXPECT_EQ(password_reset_done_text(0xC000013A), u"已退出密码恢复。");
    // Code 1 shows no number and points to the recovery window. 161 is printed as a Windows error;
    // it is also what password_reset_command returns when it cannot build the command.
    EXPECT_EQ(password_reset_done_text(1), u"密码恢复未完成，请查看恢复窗口的提示。");
    EXPECT_EQ(password_reset_done_text(161), u"无法运行密码恢复（Windows 错误 161）。");
    EXPECT_EQ(console_open_failed_text(1155), u"无法打开默认浏览器（Windows 错误 1155）。可在浏览器访问 127.0.0.1:3281。");
}

// The selected index is the start type minus 2: type 2 gives 0 and type 4 gives 2. An unknown type
// replaces the three entries with a single placeholder at index 0.
TEST(StartTypeList, HoldsTheThreeTypesOnlyWhenTheStartTypeIsKnown) {
    HelperState s = arrived(4, 7, 2);
    StartTypeListPlan p = plan_start_type_list(s, true, false);
    EXPECT_TRUE(p.rebuild);
    EXPECT_TRUE(p.listed);
    EXPECT_EQ(p.items, (std::vector<Text>{u"随 Windows 启动", u"手动启动", u"禁用"}));
    EXPECT_EQ(p.select, 0);
    // The plan only describes the change. The test records here that the three types are now in
    // the list, which is why the next plan moves the selection without a rebuild.
    s.start_types_listed = true;
    s.service.start_type = 4;
    p = plan_start_type_list(s, false, false);
    EXPECT_FALSE(p.rebuild);
    EXPECT_EQ(p.select, 2);
    s.service.start_type = 0;
    p = plan_start_type_list(s, false, false);
    EXPECT_TRUE(p.rebuild);
    EXPECT_EQ(p.items, std::vector<Text>{u"暂不可用"});
    EXPECT_EQ(p.select, 0);
}

// An empty select means that the selection is left alone, unlike index 0, which would select the
// first entry. Otherwise a refresh would undo a choice the user is just making.
TEST(StartTypeList, ARefreshWhileTheListIsOpenOrAnActionRunsLeavesTheSelection) {
    HelperState s = arrived(4, 7, 3);
    s.start_types_listed = true;
    EXPECT_FALSE(plan_start_type_list(s, false, true).select.has_value());
    s.busy = true;
    EXPECT_FALSE(plan_start_type_list(s, false, false).select.has_value());
}

TEST(StartTypeList, ChoosingTheStartTypeAlreadySetStartsNoAction) {
    HelperState s = arrived(4, 7, 3);
    EXPECT_EQ(start_type_choice(s, 0), Text(u"auto"));
    EXPECT_FALSE(start_type_choice(s, 1).has_value());
    EXPECT_EQ(start_type_choice(s, 2), Text(u"disabled"));
    // A list box without a selection reports -1, and 3 is one past the last entry. Both must give
    // no action instead of an index outside the three types.
    EXPECT_FALSE(start_type_choice(s, -1).has_value());
    EXPECT_FALSE(start_type_choice(s, 3).has_value());
    s.busy = true;
    EXPECT_FALSE(start_type_choice(s, 0).has_value());
}

// The second argument is the length reported for the system directory: 19 is that of
// C:\Windows\system32. The script's folder is the program path up to its last backslash, and the
// script path is quoted because it may contain spaces.
TEST(PasswordReset, RunsTheScriptBesideTheProgramThroughPowerShell) {
    auto c = password_reset_command(u"C:\\Program Files\\VORN Time\\VORNTimeHelper.exe", 19, u"C:\\Windows\\system32");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->powershell, u"C:\\Windows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe");
    EXPECT_EQ(c->parameters, u"-NoProfile -ExecutionPolicy Bypass -File \"C:\\Program Files\\VORN "
                             u"Time\\reset-admin.ps1\" -SetNewPassword");
    // Every failure below gives 161. Here the program path has no backslash, so there is no folder
    // to look for the script in.
    EXPECT_EQ(password_reset_command(u"VORNTimeHelper.exe", 19, u"C:\\Windows\\system32").error(), 161u);
    // A reported length of 0 means the directory could not be read; 260 in the next case means it
    // does not fit the path limit.
    EXPECT_EQ(password_reset_command(u"C:\\a\\h.exe", 0, u"").error(), 161u);
    EXPECT_EQ(password_reset_command(u"C:\\a\\h.exe", 260, Text(260, u'x')).error(), 161u);
    // 240 characters are accepted as a directory, but the PowerShell part adds 38 and the whole
    // path of 278 is too long.
    EXPECT_EQ(password_reset_command(u"C:\\a\\h.exe", 240, Text(240, u'x')).error(), 161u);
    // The system directory is fine here; the script path beside the program is the one that grows
    // past the limit.
    EXPECT_EQ(password_reset_command(u"C:\\" + Text(300, u'f') + u"\\VORNTimeHelper.exe", 19, u"C:\\Windows\\system32")
                  .error(),
              161u);
}

}  // namespace
}  // namespace vorn::tray
