#pragma once
// The service log viewer: a resizable window beside the main window (or alone, in "--view-log") that
// shows the end of the current or the previous service log.

#include <windows.h>

#include <cstdint>

namespace vorn::win {

// 0 when the viewer is shown; 5 without creating anything when the log is protected and an owner was
// given (the caller elevates); otherwise the error of creating the viewer.
std::uint32_t show_service_log_window(HWND owner);
HWND log_viewer_window();

}  // namespace vorn::win
