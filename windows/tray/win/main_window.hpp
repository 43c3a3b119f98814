#pragma once
// The tray program's main window: created hidden or shown behind its tray icon, refreshed every 4 s on
// a worker thread, running every privileged action as an elevated copy of the program.

#include <windows.h>

namespace vorn::win {

inline constexpr UINT WM_TRAY_NOTIFY = WM_APP + 1;
inline constexpr UINT WM_SNAPSHOT_READY = WM_APP + 2;
inline constexpr UINT WM_ACTION_DONE = WM_APP + 3;
inline constexpr UINT WM_SHOW_MAIN_WINDOW = WM_APP + 4;
inline constexpr UINT WM_LOG_VIEW_DONE = WM_APP + 5;
inline constexpr UINT WM_PASSWORD_RESET_DONE = WM_APP + 6;

inline constexpr wchar_t kMainWindowClass[] = L"VORNTime.Helper.Window";

// Creates the window, its controls and tray icon, refreshes once and sets the timer; false when the
// class or the window cannot be created.
bool create_helper_window(HINSTANCE instance, bool show);
HWND helper_window();

}  // namespace vorn::win
