/*
 * Shows the end of the service log in one window whose handles, fonts and mode sit in the single
 * Viewer v. Opening works out the path and reads the tail before any window exists, then builds
 * the window, fonts and controls, lays them out and fills them with the tail already read. From
 * then on the window procedure drives it: a button press changes the mode or just reads again, and
 * a resize moves the controls. Destroying the window clears the handles in v, so the next call
 * builds a new one.
 */
#include "tray/win/log_viewer.hpp"

#include "common/product.hpp"
#include "common/win32_codes.hpp"
#include "tray/log_tail.hpp"
#include "tray/look.hpp"
#include "tray/win/system_apis.hpp"
#include "tray/win/wide.hpp"

namespace vorn::win {

namespace {

struct Viewer {
    HWND hwnd = nullptr;
    HFONT ui_font = nullptr, fixed_font = nullptr;
    bool previous = false;
    bool standalone = false;
    Text log_path;
};
Viewer v;

// The screen DPI, read anew on each call; 96 when the screen cannot be asked.
int current_dpi() {
    HDC screen = ::GetDC(nullptr);
    int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSX) : 0;
    if (screen) ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

int scale_for_dpi(int value) { return tray::scale_for_dpi(value, current_dpi()); }

// Opens the file afresh for each read and needs v.log_path, which show_service_log_window sets
// first.
tray::LogTail read_tail(bool previous) {
    WinLogFile file;
    return tray::read_service_log_tail(file, v.log_path, previous);
}

// Both captions depend on v.previous, so the flag must be set before the call. When the tail holds
// no text, the box is emptied and only the status line speaks for the result.
void fill_log_viewer(const tray::LogTail& tail) {
    ::SetWindowTextW(::GetDlgItem(v.hwnd, tray::kLogStatus), wz(tray::log_viewer_status(tail, v.previous)));
    HWND edit = ::GetDlgItem(v.hwnd, tray::kLogEdit);
    ::SetWindowTextW(edit, tail.text ? wz(*tail.text) : L"");
    // An empty selection at the end of the text puts the caret there, and scrolling to it brings
    // the newest lines into view.
    LRESULT end = ::GetWindowTextLengthW(edit);
    ::SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(end), end);
    ::SendMessageW(edit, EM_SCROLLCARET, 0, 0);
    ::SendMessageW(edit, WM_VSCROLL, SB_BOTTOM, 0);
    ::SetWindowTextW(::GetDlgItem(v.hwnd, tray::kLogSwitch), wz(tray::previous_button_text(v.previous)));
}

void reread() { fill_log_viewer(read_tail(v.previous)); }

HWND create_log_viewer_control(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, DWORD ex_style,
                               int id) {
    HWND h = ::CreateWindowExW(ex_style, cls, text, style | WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
    HFONT font = id == tray::kLogEdit ? v.fixed_font : v.ui_font;
    // The stock font stands in when a font could not be created. It is not stored in v, so
    // WM_DESTROY deletes only fonts made here.
    if (!font) font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    if (h) ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    return h;
}

void lay_out(int width, int height) {
    tray::LogViewerLayout l = tray::log_viewer_layout(width, height, current_dpi());
    auto place = [](int id, const tray::Rect& r) {
        ::MoveWindow(::GetDlgItem(v.hwnd, id), r.x, r.y, r.width, r.height, TRUE);
    };
    place(tray::kLogStatus, l.status);
    place(tray::kLogEdit, l.edit);
    place(tray::kLogRefresh, l.refresh);
    place(tray::kLogSwitch, l.switch_log);
    place(tray::kLogClose, l.close);
}

LRESULT CALLBACK log_viewer_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_DESTROY:
            // show_service_log_window takes a non-null handle as an open viewer, so a stale one
            // would keep the log from opening again.
            v.hwnd = nullptr;
            for (HFONT* f : {&v.ui_font, &v.fixed_font}) {
                if (*f) ::DeleteObject(*f);
                *f = nullptr;
            }
            // With an owner the message loop belongs to the tray program, and a quit message would
            // end that program along with the viewer.
            if (v.standalone) ::PostQuitMessage(0);
            return 0;
        case WM_SIZE:
            lay_out(LOWORD(lp), HIWORD(lp));
            return 0;
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lp);
            info->ptMinTrackSize = {scale_for_dpi(404), scale_for_dpi(264)};
            return 0;
        }
        case WM_COMMAND:
            switch (LOWORD(wp)) {
                case IDCANCEL:
                case tray::kLogClose:
                    ::DestroyWindow(hwnd);
                    return 0;
                case tray::kLogRefresh:
                    reread();
                    return 0;
                case tray::kLogSwitch:
                    // Flipped before the read, because reread picks both the file and the captions
                    // by it.
                    v.previous = !v.previous;
                    reread();
                    return 0;
                default:
                    break;
            }
            break;
        default:
            break;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

// Fits the viewer into the work area of the monitor nearest the owner (or under the cursor) and
// centres it there, without changing its activation or Z order.
void centre_on_monitor(HWND owner) {
    HMONITOR monitor = nullptr;
    if (owner) {
        monitor = ::MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST);
    } else {
        POINT cursor{};
        if (::GetCursorPos(&cursor)) monitor = ::MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY);
    }
    // The cursor position can be unavailable; the primary monitor, which holds the point 0,0, is
    // used then.
    if (!monitor) monitor = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!::GetMonitorInfoW(monitor, &info)) return;
    RECT r{};
    ::GetWindowRect(v.hwnd, &r);
    const RECT& work = info.rcWork;
    // A window larger than the work area shrinks to it and so starts at its edge. Otherwise the
    // spare room is halved: a window 720 wide in a work area from 0 to 1920 starts at (1920 - 720)
    // / 2 = 600.
    int width = static_cast<int>((std::min)(r.right - r.left, work.right - work.left));
    int height = static_cast<int>((std::min)(r.bottom - r.top, work.bottom - work.top));
    ::SetWindowPos(v.hwnd, nullptr, work.left + (work.right - work.left - width) / 2,
                   work.top + (work.bottom - work.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

HWND log_viewer_window() { return v.hwnd; }

std::uint32_t show_service_log_window(HWND owner) {
    // An open viewer is only brought forward: its text is not read again and owner is ignored.
    if (v.hwnd) {
        ::ShowWindow(v.hwnd, SW_RESTORE);
        ::SetForegroundWindow(v.hwnd);
        return 0;
    }
    Text appdata;
    if (std::uint32_t error = common_appdata_folder(appdata); error != 0) return error;
    auto path = fitting(appdata + u"\\" + kDataFolderName + u"\\service.log", kPathCapacity);
    if (!path) return kErrorFilenameExcedRange;
    v.log_path = *path;

    tray::LogTail tail = read_tail(false);
    // Without an owner there is no caller to elevate, so the viewer opens anyway and its status
    // line is made from the failed tail.
    if (tail.error == kErrorAccessDenied && owner) return kErrorAccessDenied;
    v.previous = false;
    v.standalone = owner == nullptr;

    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = log_viewer_window_proc;
    wc.hInstance = instance;
    wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = wz(tray::kLogViewerClass);
    // The class outlives the window, so on a second opening it is already registered, which counts
    // as success.
    if (!::RegisterClassExW(&wc) && ::GetLastError() != kErrorClassAlreadyExists) return ::GetLastError();

    v.hwnd = ::CreateWindowExW(WS_EX_CONTROLPARENT, wz(tray::kLogViewerClass), wz(tray::kLogViewerTitle),
                               WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, scale_for_dpi(720),
                               scale_for_dpi(475), owner, nullptr, instance, nullptr);
    if (!v.hwnd) return ::GetLastError();

    // A negative height asks for the character height rather than the cell height. The fonts must
    // exist before the controls, which take them on creation.
    int height = -scale_for_dpi(14);
    v.ui_font = ::CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                              CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
    v.fixed_font = ::CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, FIXED_PITCH, L"Consolas");

    create_log_viewer_control(v.hwnd, L"STATIC", L"", SS_LEFT | SS_NOPREFIX, 0, tray::kLogStatus);
    HWND edit = create_log_viewer_control(
        v.hwnd, L"EDIT", L"",
        ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_HSCROLL | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_TABSTOP,
        WS_EX_CLIENTEDGE, tray::kLogEdit);
    // The end of a log is far longer than an edit control takes by default.
    ::SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);
    create_log_viewer_control(v.hwnd, L"BUTTON", L"刷新", BS_PUSHBUTTON | WS_TABSTOP, 0, tray::kLogRefresh);
    create_log_viewer_control(v.hwnd, L"BUTTON", L"上一份日志", BS_PUSHBUTTON | WS_TABSTOP, 0, tray::kLogSwitch);
    create_log_viewer_control(v.hwnd, L"BUTTON", L"关闭", BS_PUSHBUTTON | WS_TABSTOP, 0, tray::kLogClose);

    // The controls were created with no size, and centre_on_monitor may keep the window's size and
    // so cause no WM_SIZE. This message gives them their first layout.
    RECT client{};
    ::GetClientRect(v.hwnd, &client);
    ::SendMessageW(v.hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
    fill_log_viewer(tail);

    centre_on_monitor(owner);
    ::ShowWindow(v.hwnd, SW_SHOW);
    ::SetFocus(edit);
    return 0;
}

}  // namespace vorn::win
