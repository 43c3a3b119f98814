#pragma once
// The state of the main window, owned by its UI thread, and every decision the window takes on it:
// which controls are enabled, the texts it shows, how refresh results and action results are taken in.
// The window code only applies what these functions answer.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "common/text.hpp"
#include "tray/network.hpp"
#include "tray/service_control.hpp"

namespace vorn::tray {

// Control ids of the main window.
enum ControlId : int {
    kIdOpenConsole = 100,
    kIdStart = 101,
    kIdPause = 102,
    kIdRestart = 103,
    kIdStop = 104,
    kIdStartType = 105,
    kIdTrayStartup = 106,
    kIdServiceLog = 107,
    kIdShowWindow = 108,
    kIdExit = 109,
    kIdDiagnostics = 110,
    kIdAllowLan = 111,
    kIdPasswordReset = 115,
};

struct HelperState {
    ServiceSnapshot service;
    NetworkSnapshot network;
    bool snapshot_arrived = false;
    bool refresh_running = false;
    std::uint32_t generation = 0;
    bool busy = false;
    bool awaiting_refresh = false;
    bool log_elevation = false;
    Text current_action;
    bool start_types_listed = false;

    bool idle() const { return !busy && !awaiting_refresh; }
};

inline constexpr char16_t kVersionLine[] = u"版本 2026.12.15.2";
inline constexpr char16_t kWindowTitle[] = u"砺衡考勤 VORN Time 服务助手";
inline constexpr char16_t kTrayTipIdle[] = u"砺衡考勤 VORN Time";
inline constexpr char16_t kConsoleAddress[] = u"http://127.0.0.1:3281/";
inline constexpr char16_t kConfirmServiceText[] = u"此操作会暂时中断后台和会议室终端。是否继续？";
inline constexpr char16_t kConfirmServiceCaption[] = u"确认服务操作";
inline constexpr char16_t kTrayStartupFailed[] = u"无法保存托盘启动设置。";
inline constexpr char16_t kPasswordResetStarting[] = u"正在请求授权，请在弹出的窗口中设置密码。";

bool control_enabled(const HelperState& s, int id);
Text service_status_text(const HelperState& s);
Text status_detail_text(const HelperState& s);
Text start_button_text(const HelperState& s);
// "砺衡考勤 VORN Time · " and the status text, at most 127 characters.
Text tray_tip_text(const HelperState& s);

enum class StatusColour { Healthy, Warning, Normal };
StatusColour status_title_colour(const HelperState& s);

// Refresh results: a result of the current generation is taken in; an older one is dropped and a new
// refresh asked for.
struct RefreshResult {
    std::uint32_t generation = 0;
    ServiceSnapshot service;
    NetworkSnapshot network;
};
enum class RefreshOutcome { Applied, Dropped, NoRecord };
RefreshOutcome take_refresh_result(HelperState& s, const RefreshResult* result);

// Starting an action: nullopt when busy (nothing happens); otherwise the state is busy with the action
// and the answer is the progress text.
std::optional<Text> begin_service_action(HelperState& s, TextView action);
// The parameters of the elevated copy for an action.
Text service_action_parameters(TextView action);
// The end of an action: the text for its exit code; the state awaits a refresh of the new generation.
Text finish_service_action(HelperState& s, std::uint32_t exit_code);

Text action_done_text(TextView action, std::uint32_t exit_code);
Text log_view_done_text(std::uint32_t result);
Text password_reset_done_text(std::uint32_t exit_code);
Text console_open_failed_text(std::uint32_t error);

// The start type list: its entries, whether to rebuild it, and what to select.
struct StartTypeListPlan {
    bool rebuild = false;
    bool listed = false;  // the three start types, else the single "暂不可用"
    std::vector<Text> items;
    std::optional<int> select;
};
StartTypeListPlan plan_start_type_list(const HelperState& s, bool list_empty, bool dropped_down);
// The action for an accepted list position, nullopt when nothing is to change.
std::optional<Text> start_type_choice(const HelperState& s, int position);

// The password reset through reset-admin.ps1 beside the program: PowerShell's path and its parameters,
// or 161 when a path does not fit. `system_folder_length` is what reading the system folder gave.
struct PasswordResetCommand {
    Text powershell;
    Text parameters;
};
std::expected<PasswordResetCommand, std::uint32_t> password_reset_command(TextView own_path,
                                                                          std::uint32_t system_folder_length,
                                                                          TextView system_folder);

}  // namespace vorn::tray
