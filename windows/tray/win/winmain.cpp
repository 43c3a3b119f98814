// The process entry of VORNTimeHelper.exe: the command-line modes, the standalone log viewer, and the
// single-instance tray program with its main window.
#include <windows.h>

#include "common/text.hpp"
#include "tray/backend_path.hpp"
#include "tray/command_line.hpp"
#include "tray/firewall.hpp"
#include "tray/service_control.hpp"
#include "tray/tray_startup.hpp"
#include "tray/win/drawing.hpp"
#include "tray/win/log_viewer.hpp"
#include "tray/win/main_window.hpp"
#include "tray/win/system_apis.hpp"
#include "tray/win/wide.hpp"

namespace vorn::win {
namespace {

constexpr wchar_t kMutexName[] = L"Local\\VORNTime.WindowsHelper";

// The path lookup is handed over as a callback that builds its own service manager and file probe
// each time it is called.
std::uint32_t configure_lan(bool remove) {
    auto components = make_firewall_components();
    return tray::configure_lan_firewall_rule(*components, remove, [] {
        WinServiceManager scm;
        WinFileProbe files;
        return tray::find_backend_path(scm, files);
    });
}

int run_message_loop(HWND main) {
    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and -1 on failure; comparing with > 0 ends the loop on both,
    // where a plain nonzero test would keep looping on -1.
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Asked again for each message, so a change of viewer window during the loop is picked up.
        // IsDialogMessageW dispatches what it handles, so going on to DispatchMessageW would
        // process that message twice.
        HWND viewer = log_viewer_window();
        if (viewer && ::IsDialogMessageW(viewer, &msg)) continue;
        if (main && ::IsDialogMessageW(main, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return 0;
}

int helper_win_main(HINSTANCE instance, const wchar_t* command_line) {
    // Must come before the dispatch, since the startup mode below passes own_path() on.
    if (!read_own_path()) return tray::kExitOwnPathUnusable;
    tray::Dispatch d = tray::dispatch_command_line(text_of(command_line ? command_line : L""));

    // The command-line modes: no window, no mutex, no message; only the exit code.
    switch (d.mode) {
        case tray::Mode::Service: {
            WinServiceManager scm;
            WinBackendProbe probe;
            return static_cast<int>(tray::run_service_command(scm, probe, d.service_action));
        }
        case tray::Mode::AllowLan:
            return static_cast<int>(configure_lan(false));
        case tray::Mode::RemoveLan:
            return static_cast<int>(configure_lan(true));
        case tray::Mode::DisableTrayStartup: {
            WinRunKeyRegistry registry;
            return static_cast<int>(tray::set_tray_startup(registry, own_path(), false));
        }
        default:
            break;
    }

    ::SetProcessDPIAware();

    if (d.mode == tray::Mode::ViewLog) {
        if (std::uint32_t error = show_service_log_window(nullptr); error != 0) {
            Text message = clipped(u"无法创建服务日志窗口（Windows 错误 " + decimal(error) + u"）。", 101);
            ::MessageBoxW(nullptr, wz(message), L"砺衡考勤 VORN Time", MB_ICONERROR);
            return static_cast<int>(error);
        }
        return run_message_loop(nullptr);
    }

    HANDLE mutex = ::CreateMutexW(nullptr, TRUE, kMutexName);
    if (!mutex) return tray::kExitWindowModeFailed;
    // CreateMutexW returns a valid handle even when the name exists; only the last error tells the
    // cases apart, so no other API call may come between. The name lives as long as a handle is
    // open, hence the close only after the message loop.
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        // Another instance runs in this session: show it, unless this is the start at logon.
        HWND running = ::FindWindowW(kMainWindowClass, nullptr);
        // Posting does not wait for the other instance. If its window is not found, this start
        // still ends with 0.
        if (running && tray::ask_running_instance_to_show(d)) ::PostMessageW(running, WM_SHOW_MAIN_WINDOW, 0, 0);
        ::CloseHandle(mutex);
        return 0;
    }

    set_up_look();
    // From here on, both exits must close the mutex and pair set_up_look with release_look.
    if (!create_helper_window(instance, d.mode != tray::Mode::TrayHidden)) {
        ::CloseHandle(mutex);
        release_look();
        return tray::kExitWindowModeFailed;
    }
    run_message_loop(helper_window());
    ::CloseHandle(mutex);
    release_look();
    return 0;
}

}  // namespace
}  // namespace vorn::win

// Windows passes the arguments here without the program name.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR command_line, int) {
    return vorn::win::helper_win_main(instance, command_line);
}
