#pragma once
// What the tray program does for its command line. The text after the program name is compared as a
// whole, exactly and case-sensitively: a switch with a trailing blank, or "--service" without the
// blank and an action, is no switch and starts the tray program with its window shown.

#include "common/text.hpp"

namespace vorn::tray {

enum class Mode {
    Service,             // "--service " and an action: RunServiceCommand
    AllowLan,            // "--allow-lan"
    RemoveLan,           // "--remove-lan"
    DisableTrayStartup,  // "--disable-tray-startup"
    ViewLog,             // "--view-log": the log viewer alone
    TrayHidden,          // "--tray": the tray program, only the tray icon shown
    TrayShown,           // anything else: the tray program with its window shown
};

struct Dispatch {
    Mode mode;
    Text service_action;  // the text after "--service " for Mode::Service
};

Dispatch dispatch_command_line(TextView command_line);

// The single-instance rule: a second window-mode start shows the running window, except when it is a
// start at logon ("--tray"), which changes nothing.
inline bool ask_running_instance_to_show(const Dispatch& d) { return d.mode != Mode::TrayHidden; }

// Exit codes of the window mode and the standalone viewer when Windows refuses their set-up.
inline constexpr int kExitOwnPathUnusable = 1;
inline constexpr int kExitWindowModeFailed = 1;

}  // namespace vorn::tray
