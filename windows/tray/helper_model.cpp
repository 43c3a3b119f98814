/*
 * Decides from HelperState what the tray program shows and which controls it offers. A service
 * action runs from begin_service_action to finish_service_action, which raises the generation;
 * take_refresh_result then accepts only a snapshot of that generation. The functions for texts,
 * colour and the start type list read the state without changing it, so they can be called again
 * after each change.
 */
#include "tray/helper_model.hpp"

#include "common/product.hpp"
#include "common/win32_codes.hpp"

namespace vorn::tray {

namespace {
// The exit status of a console program ended by Ctrl+C or by closing its window.
constexpr std::uint32_t kExitConsoleClosed = 0xC000013A;
bool running_or_paused(std::uint32_t state) { return state == kServiceRunning || state == kServicePaused; }
bool known_start_type(std::uint32_t t) { return t == kStartAutomatic || t == kStartOnDemand || t == kStartDisabled; }
}  // namespace

// Identifiers without a case of their own are enabled.
bool control_enabled(const HelperState& s, int id) {
    const ServiceSnapshot& svc = s.service;
    bool idle = s.idle();
    bool accepts_stop = (svc.controls_accepted & kAcceptStop) != 0;
    bool accepts_pause = (svc.controls_accepted & kAcceptPauseContinue) != 0;
    switch (id) {
        case kIdOpenConsole:
            return svc.healthy && idle;
        case kIdStart:
            // This button also continues a paused service, so a disabled start type matters only
            // when the service is stopped.
            return idle && ((svc.state == kServiceStopped && svc.start_type != kStartDisabled) ||
                            (svc.state == kServicePaused && accepts_pause));
        case kIdPause:
            return idle && svc.state == kServiceRunning && accepts_pause;
        case kIdRestart:
            // A disabled service could be stopped but not started again, so restarting it is not
            // offered.
            return idle && running_or_paused(svc.state) && accepts_stop && svc.start_type != kStartDisabled;
        case kIdStop:
            return idle && running_or_paused(svc.state) && accepts_stop;
        case kIdStartType:
            return idle && known_start_type(svc.start_type);
        case kIdServiceLog:
            // Does not depend on idle(), so the log can be opened while a service action runs.
            return !s.log_elevation;
        case kIdAllowLan:
            // When reading was refused for lack of rights the action is still offered, because the
            // elevated copy may succeed where this process cannot.
            return idle && (s.network.rule_state == kRuleMissing ||
                            (s.network.rule_state == kRuleUnknown && s.network.firewall_error == kErrorAccessDenied));
        case kIdPasswordReset:
            return idle && svc.state == kServiceRunning;
        default:
            return true;
    }
}

Text service_status_text(const HelperState& s) {
    // Until the first snapshot has been applied the service fields hold no reading, so they must
    // not be shown as a state.
    if (!s.snapshot_arrived) return u"正在读取服务";
    switch (s.service.state) {
        case kServiceStopped: return u"服务已停止";
        case kServiceStartPending: return u"正在启动";
        case kServiceStopPending: return u"正在停止";
        case kServiceRunning: return s.service.healthy ? u"服务可用" : u"后台未就绪";
        case kServiceContinuePending: return u"正在继续";
        case kServicePausePending: return u"正在暂停";
        case kServicePaused: return u"服务已暂停";
        default: return s.service.query_error == kErrorServiceDoesNotExist ? u"服务未安装" : u"无法读取服务";
    }
}

Text status_detail_text(const HelperState& s) {
    const ServiceSnapshot& svc = s.service;
    if (svc.healthy) {
        // An uptime of 93784 seconds gives 1 day, 2 hours and 3 minutes; the remaining seconds are
        // dropped.
        std::uint64_t up = svc.uptime;
        return clipped(u"127.0.0.1:3281  ·  已运行 " + decimal(up / 86400) + u" 天 " + two_digits((up / 3600) % 24) +
                           u" 小时 " + two_digits((up / 60) % 60) + u" 分",
                       128);
    }
    // A service that is not installed is not shown as a failed query here; service_status_text
    // names that case.
    if (svc.query_error != 0 && svc.query_error != kErrorServiceDoesNotExist)
        return clipped(u"Windows 服务查询失败（" + decimal(svc.query_error) + u"）", 128);
    return u"本机管理地址  127.0.0.1:3281";
}

Text start_button_text(const HelperState& s) { return s.service.state == kServicePaused ? u"继续" : u"启动"; }

// 128 characters is the size of the tip field in the shell's notification icon data.
Text tray_tip_text(const HelperState& s) { return clipped(u"砺衡考勤 VORN Time · " + service_status_text(s), 128); }

StatusColour status_title_colour(const HelperState& s) {
    if (s.service.healthy) return StatusColour::Healthy;
    if (s.service.state == kServiceRunning) return StatusColour::Warning;
    return StatusColour::Normal;
}

// The running flag is cleared on every path, also when no record came or it is dropped. A refresh
// begun at generation 4 is dropped if an action has since raised it to 5, and awaiting_refresh
// then stays set for the next one.
RefreshOutcome take_refresh_result(HelperState& s, const RefreshResult* result) {
    s.refresh_running = false;
    if (!result) return RefreshOutcome::NoRecord;
    // A refresh that began before the last action finished shows the state from before it.
    if (result->generation != s.generation) return RefreshOutcome::Dropped;
    s.service = result->service;
    s.network = result->network;
    s.awaiting_refresh = false;
    s.snapshot_arrived = true;
    return RefreshOutcome::Applied;
}

// Answers nullopt and leaves the state alone while another action runs. The action is kept, cut to
// 23 characters, because finish_service_action needs it to choose its text; "allow-lan" fits.
std::optional<Text> begin_service_action(HelperState& s, TextView action) {
    if (s.busy) return std::nullopt;
    s.current_action = Text(action.substr(0, 23));
    s.busy = true;
    return action == u"allow-lan" ? Text(u"正在请求管理员授权并配置局域网规则…") : Text(u"正在执行服务操作…");
}

// Builds what dispatch_command_line takes apart in the elevated copy: "start" becomes "--service
// start", which yields Mode::Service with the action "start". The LAN rule has a switch of its
// own.
Text service_action_parameters(TextView action) {
    if (action == u"allow-lan") return u"--allow-lan";
    return clipped(u"--service " + Text(action), 64);
}

// Raising the generation makes take_refresh_result drop a refresh that was already under way,
// since it may have read the service before the action took effect.
Text finish_service_action(HelperState& s, std::uint32_t exit_code) {
    s.busy = false;
    s.generation += 1;
    s.awaiting_refresh = true;
    return action_done_text(s.current_action, exit_code);
}

// The 4200x codes have their own texts only for the LAN action; after any other action the same
// number is shown as a Windows error.
Text action_done_text(TextView action, std::uint32_t exit_code) {
    bool lan = action == u"allow-lan";
    Text text;
    if (exit_code == 0)
        text = lan ? u"已配置局域网入站规则" : u"服务操作已完成";
    else if (exit_code == kErrorCancelled)
        text = u"已取消管理员授权";
    else if (lan && exit_code == 42001)
        text = u"组织防火墙策略限制入站，请联系网络管理员。";
    else if (lan && exit_code == 42003)
        text = u"可能存在覆盖放行的入站阻止规则，请管理员检查。";
    else if (lan && exit_code == 42002)
        text = u"发现非本应用管理的同名规则，请管理员确认。";
    else if (lan && exit_code == 42004)
        text = u"无法确认规则已写入，请查看网络诊断。";
    else if (lan)
        text = u"未能配置防火墙规则（Windows 错误 " + decimal(exit_code) + u"）。请检查权限和防火墙服务。";
    else
        text = u"服务操作失败（Windows 错误 " + decimal(exit_code) + u"）。可查看服务日志。";
    return clipped(text, 150);
}

Text log_view_done_text(std::uint32_t result) {
    if (result == 0) return u"已打开服务日志";
    if (result == kErrorCancelled) return u"已取消授权，服务日志未打开。";
    return u"无法打开服务日志（Windows 错误 " + decimal(result) + u"）。";
}

Text password_reset_done_text(std::uint32_t exit_code) {
    if (exit_code == 0) return u"管理员密码已更新，请使用新密码登录。";
    // Refusing the elevation prompt and closing the recovery console both count as the operator
    // leaving, not as errors.
    if (exit_code == kErrorCancelled || exit_code == kExitConsoleClosed) return u"已退出密码恢复。";
    if (exit_code == 1) return u"密码恢复未完成，请查看恢复窗口的提示。";
    return u"无法运行密码恢复（Windows 错误 " + decimal(exit_code) + u"）。";
}

Text console_open_failed_text(std::uint32_t error) {
    return clipped(u"无法打开默认浏览器（Windows 错误 " + decimal(error) + u"）。可在浏览器访问 127.0.0.1:3281。", 170);
}

StartTypeListPlan plan_start_type_list(const HelperState& s, bool list_empty, bool dropped_down) {
    StartTypeListPlan plan;
    plan.listed = known_start_type(s.service.start_type);
    // The list is rebuilt only when it is empty or switches between the three start types and the
    // placeholder; the items are filled in either way.
    plan.rebuild = list_empty || plan.listed != s.start_types_listed;
    if (plan.listed)
        plan.items = {u"随 Windows 启动", u"手动启动", u"禁用"};
    else
        plan.items = {u"暂不可用"};
    // While the operator has the list open, or an action runs, the selection is theirs.
    if (!s.busy && !dropped_down) plan.select = plan.listed ? static_cast<int>(s.service.start_type) - 2 : 0;
    return plan;
}

// Positions 0 to 2 stand for the Windows start types 2 to 4, the reverse of the subtraction in
// plan_start_type_list: position 1 is type 3, "manual". Choosing the type already in force gives
// nullopt, so no action follows.
std::optional<Text> start_type_choice(const HelperState& s, int position) {
    if (s.busy || position < 0 || position > 2) return std::nullopt;
    if (static_cast<std::uint32_t>(position + 2) == s.service.start_type) return std::nullopt;
    static const char16_t* const kWords[] = {u"auto", u"manual", u"disabled"};
    return Text(kWords[position]);
}

std::expected<PasswordResetCommand, std::uint32_t> password_reset_command(TextView own_path,
                                                                          std::uint32_t system_folder_length,
                                                                          TextView system_folder) {
    auto slash = own_path.rfind(u'\\');
    if (slash == TextView::npos) return std::unexpected(kErrorBadPathname);
    // The backslash is kept, so the script name can be appended directly: "C:\App\tray.exe" gives
    // "C:\App\".
    Text folder(own_path.substr(0, slash + 1));
    // A length of 0 means that the folder could not be read, and one above 259 that it does not
    // fit a 260-character buffer with its terminator.
    if (system_folder_length < 1 || system_folder_length > 259) return std::unexpected(kErrorBadPathname);
    // Text that is too long is refused here, not clipped as the messages are, because a shortened
    // path or command would run something else.
    auto powershell =
        fitting(Text(system_folder.substr(0, system_folder_length)) + kPowerShellInSystemFolder, kPathCapacity);
    if (!powershell) return std::unexpected(kErrorBadPathname);
    // The quotes keep a folder name with blanks together as one argument.
    auto parameters =
        fitting(u"-NoProfile -ExecutionPolicy Bypass -File \"" + folder + u"reset-admin.ps1\" -SetNewPassword", 360);
    if (!parameters) return std::unexpected(kErrorBadPathname);
    return PasswordResetCommand{*powershell, *parameters};
}

}  // namespace vorn::tray
