/*
 * Runs the tray program's window and icon on one UI thread, which alone touches the shared state
 * g. Slow work, such as querying the service and the network or launching an elevated copy, goes
 * to short-lived threads that get a window handle or a heap record and post their result back as a
 * message. The window procedure merges these results into g.state, from which
 * apply_status_snapshot sets the controls and the tray tip. Commands from the controls and from
 * the tray menu meet in on_helper_command.
 */
#include "tray/win/main_window.hpp"

#include <shellapi.h>

#include <memory>

#include "common/product.hpp"
#include "common/win32_codes.hpp"
#include "tray/helper_model.hpp"
#include "tray/lan_texts.hpp"
#include "tray/win/drawing.hpp"
#include "tray/win/log_viewer.hpp"
#include "tray/win/system_apis.hpp"
#include "tray/win/wide.hpp"

namespace vorn::win {

namespace {

using tray::HelperState;

constexpr UINT_PTR kRefreshTimer = 1;
// A tick that finds a refresh still running does nothing, so a slow probe does not pile up
// threads.
constexpr UINT kRefreshMs = 4000;
constexpr UINT kTrayIconId = 1;

struct MainWindow {
    HWND hwnd = nullptr;
    HWND status_title = nullptr, status_detail = nullptr, lan_line1 = nullptr, lan_line2 = nullptr,
         progress = nullptr;
    HelperState state;
    UINT taskbar_created = 0;
    // Kept after the icon is added, because NIM_MODIFY, NIM_DELETE and a repeated NIM_ADD use the
    // same record.
    NOTIFYICONDATAW tray{};
};
MainWindow g;

// Made by start_status_refresh and filled by the worker. It is freed by the window procedure once
// the message is posted, by the worker if posting fails, or by start_status_refresh if no thread
// starts.
struct StatusRefreshRecord {
    HWND window;
    tray::RefreshResult result;
};

// Belongs to the worker once its thread has started. It carries all the thread needs, so the
// thread does not read g.
struct ActionRequest {
    HWND window;
    Text parameters;
};

HWND control(int id) { return ::GetDlgItem(g.hwnd, id); }
void set_text(HWND h, const Text& t) { ::SetWindowTextW(h, wz(t)); }
void set_progress(const Text& t) { set_text(g.progress, t); }
bool enabled(int id) { return tray::control_enabled(g.state, id); }
void enable(int id) { ::EnableWindow(control(id), enabled(id)); }

void add_tray_icon() {
    ::Shell_NotifyIconW(NIM_ADD, &g.tray);
    // Version 4 has to be asked for after each NIM_ADD. It moves the event into the low word of
    // lParam, where the WM_TRAY_NOTIFY case looks for it.
    g.tray.uVersion = NOTIFYICON_VERSION_4;
    ::Shell_NotifyIconW(NIM_SETVERSION, &g.tray);
}

// Shows what g.state holds at the moment of the call, so callers change the state first and call
// this afterwards, on the UI thread.
void apply_status_snapshot() {
    const HelperState& s = g.state;
    set_text(g.status_title, tray::service_status_text(s));
    set_text(g.status_detail, tray::status_detail_text(s));
    set_text(control(tray::kIdStart), tray::start_button_text(s));
    for (int id : {tray::kIdOpenConsole, tray::kIdStart, tray::kIdPause, tray::kIdRestart, tray::kIdStop}) enable(id);

    HWND list = control(tray::kIdStartType);
    // CB_GETCOUNT answers -1 on an error, which counts as an empty list here.
    bool list_empty = ::SendMessageW(list, CB_GETCOUNT, 0, 0) <= 0;
    bool dropped = ::SendMessageW(list, CB_GETDROPPEDSTATE, 0, 0) != FALSE;
    tray::StartTypeListPlan plan = tray::plan_start_type_list(s, list_empty, dropped);
    if (plan.rebuild) {
        ::SendMessageW(list, CB_RESETCONTENT, 0, 0);
        for (const Text& item : plan.items)
            ::SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wz(item)));
        // Remembered because start_type_choice later gets just this state and a position in the
        // list, so the two have to agree.
        g.state.start_types_listed = plan.listed;
    }
    enable(tray::kIdStartType);
    // An empty select leaves the current choice alone. CB_SETCURSEL sends no CBN_SELENDOK, so
    // setting the choice from here does not start an action.
    if (plan.select) ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(*plan.select), 0);

    tray::LanLines lan = tray::lan_status_lines(s.service, s.network, s.snapshot_arrived);
    set_text(g.lan_line1, lan.address);
    set_text(g.lan_line2, lan.state);
    enable(tray::kIdAllowLan);
    enable(tray::kIdPasswordReset);

    // Read from the registry on each call rather than kept in g.state, so the tick shows what is
    // stored even after a failed write or a change made elsewhere.
    bool startup = tray::tray_start_value_matches(read_tray_start_value(), own_path());
    ::SendMessageW(control(tray::kIdTrayStartup), BM_SETCHECK, startup ? BST_CHECKED : BST_UNCHECKED, 0);

    // A tip too long for szTip is cut so that it fits together with its terminator.
    Text tip = tray::tray_tip_text(s);
    ::lstrcpynW(g.tray.szTip, wz(tip), ARRAYSIZE(g.tray.szTip));
    ::Shell_NotifyIconW(NIM_MODIFY, &g.tray);

    ::RedrawWindow(g.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

DWORD WINAPI status_refresh_thread(LPVOID param) {
    auto* record = static_cast<StatusRefreshRecord*>(param);
    WinServiceManager scm;
    WinBackendProbe probe;
    record->result.service = tray::query_service_snapshot(scm, probe);
    WinNetworkTables tables;
    WinFirewallProbe firewall;
    record->result.network = tray::build_network_snapshot(tables, firewall);
    // A posted record belongs to the window procedure. If posting fails, for example because the
    // window is gone, it has to be freed here.
    if (!::PostMessageW(record->window, WM_SNAPSHOT_READY, 0, reinterpret_cast<LPARAM>(record))) delete record;
    return 0;
}

void start_status_refresh() {
    if (g.state.refresh_running) return;
    auto* record = new (std::nothrow) StatusRefreshRecord{g.hwnd, {}};
    if (!record) return;
    // Stamped on the UI thread before the worker starts, so the result carries the generation the
    // refresh began with, whatever happens to g.state meanwhile.
    record->result.generation = g.state.generation;
    HANDLE thread = ::CreateThread(nullptr, 0, status_refresh_thread, record, 0, nullptr);
    if (!thread) {
        delete record;
        return;
    }
    ::CloseHandle(thread);
    // Setting this after the thread has started is early enough: the result comes as a posted
    // message, which this same thread cannot handle before it returns from here.
    g.state.refresh_running = true;
}

DWORD WINAPI service_action_thread(LPVOID param) {
    std::unique_ptr<ActionRequest> request(static_cast<ActionRequest*>(param));
    WinElevationShell shell;
    std::uint32_t result = tray::run_elevated(shell, reinterpret_cast<tray::WindowRef>(request->window), own_path(),
                                              request->parameters, true);
    ::PostMessageW(request->window, WM_ACTION_DONE, result, 0);
    return 0;
}

// An empty answer from the tray model refuses the action, and nothing is started. Otherwise the
// progress line and the controls change before the thread starts, so they already reflect the
// action while the elevation prompt is up.
void begin_service_action(const Text& action) {
    auto progress = tray::begin_service_action(g.state, action);
    if (!progress) return;
    set_progress(*progress);
    apply_status_snapshot();
    // Built from current_action and not from the argument, so tray::begin_service_action has to
    // come first.
    auto* request = new ActionRequest{g.hwnd, tray::service_action_parameters(g.state.current_action)};
    HANDLE thread = ::CreateThread(nullptr, 0, service_action_thread, request, 0, nullptr);
    // The failure takes the same path as a finished action, so finish_service_action runs in both
    // cases and closes what was begun above.
    if (!thread) {
        delete request;
        ::PostMessageW(g.hwnd, WM_ACTION_DONE, ::GetLastError(), 0);
        return;
    }
    ::CloseHandle(thread);
}

DWORD WINAPI password_reset_thread(LPVOID param) {
    HWND window = static_cast<HWND>(param);
    wchar_t system[kPathCapacity];
    UINT length = ::GetSystemDirectoryW(system, kPathCapacity);
    // GetSystemDirectoryW returns 0 on failure and the size it needs when the buffer is too small.
    // In both cases the buffer holds no path, so the text passed on is empty, while the raw length
    // goes along with it.
    auto command = tray::password_reset_command(own_path(), length, text_of(system, length < kPathCapacity ? length : 0));
    // When no command can be built, its error is posted and nothing is launched.
    std::uint32_t result = command ? 0 : command.error();
    if (command) {
        WinElevationShell shell;
        // The script asks for the new password in its own, normally shown console window.
        result = tray::run_elevated(shell, reinterpret_cast<tray::WindowRef>(window), command->powershell,
                                    command->parameters, true);
    }
    ::PostMessageW(window, WM_PASSWORD_RESET_DONE, result, 0);
    return 0;
}

DWORD WINAPI elevated_log_view_thread(LPVOID param) {
    HWND window = static_cast<HWND>(param);
    WinElevationShell shell;
    std::uint32_t result =
        tray::run_elevated(shell, reinterpret_cast<tray::WindowRef>(window), own_path(), u"--view-log", false);
    ::PostMessageW(window, WM_LOG_VIEW_DONE, result, 0);
    return 0;
}

// A result of 0 means the viewer is open, and access denied leads to an elevated copy. Other
// errors go through WM_LOG_VIEW_DONE, so their text is made in the same place as for the elevated
// viewer.
void open_service_log() {
    std::uint32_t result = show_service_log_window(g.hwnd);
    if (result == 0) {
        set_progress(tray::kVersionLine);
        return;
    }
    if (result == kErrorAccessDenied) {
        // The log is protected: an elevated copy shows it in a viewer of its own.
        g.state.log_elevation = true;
        set_progress(tray::kLogProtectedProgress);
        ::EnableWindow(control(tray::kIdServiceLog), FALSE);
        // The control disabled above comes back only with WM_LOG_VIEW_DONE, so that message has to
        // be posted even when no thread starts.
        HANDLE thread = ::CreateThread(nullptr, 0, elevated_log_view_thread, g.hwnd, 0, nullptr);
        if (!thread)
            ::PostMessageW(g.hwnd, WM_LOG_VIEW_DONE, ::GetLastError(), 0);
        else
            ::CloseHandle(thread);
        return;
    }
    ::PostMessageW(g.hwnd, WM_LOG_VIEW_DONE, result, 0);
}

void open_admin_console() {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // Keeps the shell from showing an error box of its own; a failure appears in the progress line
    // instead.
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.hwnd = g.hwnd;
    info.lpVerb = L"open";
    info.lpFile = wz(tray::kConsoleAddress);
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) set_progress(tray::console_open_failed_text(::GetLastError()));
}

// SW_SHOW would leave a minimised window minimised, hence the check. The refresh saves waiting for
// the next timer tick.
void show_helper_window() {
    ::ShowWindow(g.hwnd, ::IsIconic(g.hwnd) ? SW_RESTORE : SW_SHOW);
    ::SetForegroundWindow(g.hwnd);
    start_status_refresh();
}

// The choice comes back as WM_COMMAND, just like a button press. Taking the foreground before the
// menu opens lets it close when the user clicks elsewhere, and the WM_NULL posted afterwards
// forces the task switch that Windows asks for with notification icon menus.
void show_tray_menu() {
    HMENU menu = ::CreatePopupMenu();
    if (!menu) return;
    auto item = [&](int id, const Text& text, bool on) {
        ::AppendMenuW(menu, MF_STRING | (on ? MF_ENABLED : MF_GRAYED), static_cast<UINT_PTR>(id), wz(text));
    };
    ::AppendMenuW(menu, MF_STRING | MF_GRAYED, 0, wz(tray::service_status_text(g.state)));
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    item(tray::kIdShowWindow, u"服务面板", true);
    item(tray::kIdOpenConsole, u"打开管理后台", enabled(tray::kIdOpenConsole));
    item(tray::kIdStart, tray::start_button_text(g.state), enabled(tray::kIdStart));
    item(tray::kIdPause, u"暂停", enabled(tray::kIdPause));
    item(tray::kIdRestart, u"重启", enabled(tray::kIdRestart));
    item(tray::kIdStop, u"停止", enabled(tray::kIdStop));
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    item(tray::kIdDiagnostics, u"网络诊断", true);
    // Left out rather than greyed when it cannot be used.
    if (enabled(tray::kIdAllowLan)) item(tray::kIdAllowLan, u"放行局域网", true);
    item(tray::kIdPasswordReset, u"重设管理员密码", enabled(tray::kIdPasswordReset));
    item(tray::kIdServiceLog, u"查看日志", enabled(tray::kIdServiceLog));
    item(tray::kIdExit, u"退出托盘", true);
    POINT at{};
    ::GetCursorPos(&at);
    ::SetForegroundWindow(g.hwnd);
    ::TrackPopupMenu(menu, TPM_RIGHTBUTTON, at.x, at.y, 0, g.hwnd, nullptr);
    ::PostMessageW(g.hwnd, WM_NULL, 0, 0);
    ::DestroyMenu(menu);
}

void show_network_diagnostics() {
    const HelperState& s = g.state;
    tray::DiagnosticsMessage m =
        tray::network_diagnostics_message(s.service, s.network, s.snapshot_arrived, enabled(tray::kIdAllowLan));
    // No is the default button, so pressing Enter at once does not start the action.
    UINT buttons = m.offers_allow ? (MB_YESNO | MB_DEFBUTTON2) : MB_OK;
    int answer = ::MessageBoxW(g.hwnd, wz(m.text), wz(tray::kDiagnosticsCaption), MB_ICONINFORMATION | buttons);
    // The message box runs its own message loop, so g.state may have changed while it was open.
    // tray::begin_service_action is given the state as it is now and can still refuse.
    if (m.offers_allow && answer == IDYES) begin_service_action(u"allow-lan");
}

void on_helper_command(WPARAM wp) {
    int id = LOWORD(wp);
    // This also catches a choice from a tray menu opened before the state changed, since the
    // greying there is only as new as the menu.
    if (!enabled(id)) return;
    switch (id) {
        case tray::kIdOpenConsole:
            open_admin_console();
            break;
        case tray::kIdStart:
            // One command serves both cases: a paused service is resumed, and in other states a
            // start is asked for.
            begin_service_action(g.state.service.state == kServicePaused ? u"resume" : u"start");
            break;
        case tray::kIdPause:
        case tray::kIdRestart:
        case tray::kIdStop: {
            int answer = ::MessageBoxW(g.hwnd, wz(tray::kConfirmServiceText), wz(tray::kConfirmServiceCaption),
                                       MB_ICONWARNING | MB_YESNO | MB_DEFBUTTON2);
            if (answer == IDYES)
                begin_service_action(id == tray::kIdPause ? u"pause" : id == tray::kIdRestart ? u"restart" : u"stop");
            break;
        }
        case tray::kIdStartType: {
            // The combo box reports several events through WM_COMMAND. Only a confirmed choice
            // counts, not opening the list or losing the focus.
            if (HIWORD(wp) != CBN_SELENDOK || g.state.busy) break;
            auto position = static_cast<int>(::SendMessageW(control(id), CB_GETCURSEL, 0, 0));
            if (auto word = tray::start_type_choice(g.state, position)) begin_service_action(*word);
            break;
        }
        case tray::kIdTrayStartup: {
            // An auto check box has already flipped when its click arrives, so this is the wanted
            // setting. If writing it fails, apply_status_snapshot reads the registry again and
            // puts the tick back.
            bool checked = ::SendMessageW(control(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
            WinRunKeyRegistry registry;
            if (tray::set_tray_startup(registry, own_path(), checked) != 0) set_progress(tray::kTrayStartupFailed);
            apply_status_snapshot();
            break;
        }
        case tray::kIdServiceLog:
            open_service_log();
            break;
        case tray::kIdShowWindow:
            show_helper_window();
            break;
        case tray::kIdExit:
            ::DestroyWindow(g.hwnd);
            break;
        case tray::kIdDiagnostics:
            show_network_diagnostics();
            break;
        case tray::kIdAllowLan:
            begin_service_action(u"allow-lan");
            break;
        case tray::kIdPasswordReset: {
            // Set by hand because this path does not go through begin_service_action.
            // WM_PASSWORD_RESET_DONE clears it and is posted even when no thread can be created.
            g.state.busy = true;
            set_progress(tray::kPasswordResetStarting);
            apply_status_snapshot();
            HANDLE thread = ::CreateThread(nullptr, 0, password_reset_thread, g.hwnd, 0, nullptr);
            if (!thread)
                ::PostMessageW(g.hwnd, WM_PASSWORD_RESET_DONE, ::GetLastError(), 0);
            else
                ::CloseHandle(thread);
            break;
        }
        default:
            break;
    }
}

// Tells the labels apart by the handles that create_helper_controls saved. Other controls, check
// boxes included, get the normal text colour.
COLORREF static_colour(HWND control_window) {
    const tray::Palette& p = look().palette;
    if (control_window == g.status_title) {
        switch (tray::status_title_colour(g.state)) {
            case tray::StatusColour::Healthy: return p.healthy;
            case tray::StatusColour::Warning: return p.warning;
            case tray::StatusColour::Normal: return p.text;
        }
    }
    if (control_window == g.status_detail || control_window == g.progress || control_window == g.lan_line2)
        return p.secondary_text;
    return p.text;
}

LRESULT CALLBACK helper_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // The number is registered at run time and so cannot be a case label. The test for 0 matters
    // if registration failed: WM_NULL is 0 as well, and show_tray_menu posts it.
    if (g.taskbar_created != 0 && msg == g.taskbar_created) {
        // The shell restarted: the tray icon has to be added again.
        add_tray_icon();
        return 0;
    }
    switch (msg) {
        case WM_DESTROY:
            ::KillTimer(hwnd, kRefreshTimer);
            ::Shell_NotifyIconW(NIM_DELETE, &g.tray);
            ::PostQuitMessage(0);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = ::BeginPaint(hwnd, &ps);
            paint_helper_background(hwnd, dc, 0, 0);
            ::EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            // Reports the background as erased, which leaves painting it to WM_PAINT and avoids
            // flicker.
            return 1;
        case WM_CTLCOLORSTATIC: {
            HDC dc = reinterpret_cast<HDC>(wp);
            ::SetBkMode(dc, TRANSPARENT);
            ::SetTextColor(dc, static_colour(reinterpret_cast<HWND>(lp)));
            return reinterpret_cast<LRESULT>(::GetStockObject(NULL_BRUSH));
        }
        case WM_DRAWITEM:
            draw_owner_button(hwnd, *reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
            return TRUE;
        // Closing only hides the window, and the program stays behind its icon; the exit command
        // is what destroys the window.
        case WM_CLOSE:
            ::ShowWindow(hwnd, SW_HIDE);
            return 0;
        case WM_COMMAND:
            on_helper_command(wp);
            return 0;
        case WM_TIMER:
            start_status_refresh();
            return 0;
        case WM_TRAY_NOTIFY:
            // NIN_SELECT comes from the mouse and NIN_KEYSELECT from the keyboard.
            switch (LOWORD(lp)) {
                case WM_CONTEXTMENU:
                    show_tray_menu();
                    break;
                case NIN_SELECT:
                case NIN_KEYSELECT:
                case WM_LBUTTONDBLCLK:
                    show_helper_window();
                    break;
                default:
                    break;
            }
            return 0;
        case WM_SHOW_MAIN_WINDOW:
            show_helper_window();
            return 0;
        case WM_SNAPSHOT_READY: {
            // Ownership returns here from the worker, so the record is freed whatever the outcome.
            std::unique_ptr<StatusRefreshRecord> record(reinterpret_cast<StatusRefreshRecord*>(lp));
            auto outcome = tray::take_refresh_result(g.state, record ? &record->result : nullptr);
            // A dropped result is followed by a new refresh at once. This takes effect only if
            // take_refresh_result has cleared refresh_running, since nothing else here does.
            if (outcome == tray::RefreshOutcome::Applied)
                apply_status_snapshot();
            else if (outcome == tray::RefreshOutcome::Dropped)
                start_status_refresh();
            return 0;
        }
        case WM_ACTION_DONE:
            // Finishing comes first because it updates the state that the controls are then set
            // from. The refresh after it asks the service for its actual state.
            set_progress(tray::finish_service_action(g.state, static_cast<std::uint32_t>(wp)));
            apply_status_snapshot();
            start_status_refresh();
            return 0;
        case WM_LOG_VIEW_DONE:
            g.state.log_elevation = false;
            ::EnableWindow(control(tray::kIdServiceLog), TRUE);
            set_progress(tray::log_view_done_text(static_cast<std::uint32_t>(wp)));
            apply_status_snapshot();
            return 0;
        case WM_PASSWORD_RESET_DONE:
            g.state.busy = false;
            set_progress(tray::password_reset_done_text(static_cast<std::uint32_t>(wp)));
            apply_status_snapshot();
            return 0;
        default:
            return ::DefWindowProcW(hwnd, msg, wp, lp);
    }
}

void create_helper_controls() {
    Look& l = look();
    // The loop below hands these fonts to the controls, so they have to exist first.
    l.normal = create_scaled_font(tray::kNormalFont);
    l.title = create_scaled_font(tray::kTitleFont);
    l.section = create_scaled_font(tray::kSectionFont);
    for (const tray::ControlLayout& c : tray::kHelperControls) {
        const wchar_t* cls = L"STATIC";
        DWORD style = 0;
        switch (c.kind) {
            case tray::ControlKind::Static:
                style = SS_LEFT | SS_NOPREFIX;
                break;
            case tray::ControlKind::OwnerButton:
                cls = L"BUTTON";
                style = BS_PUSHBUTTON | BS_OWNERDRAW | WS_TABSTOP;
                break;
            case tray::ControlKind::CheckBox:
                cls = L"BUTTON";
                style = BS_AUTOCHECKBOX | WS_TABSTOP;
                break;
            case tray::ControlKind::DropList:
                cls = L"COMBOBOX";
                style = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
                break;
        }
        HFONT font = c.font == tray::FontRole::Title ? l.title : c.font == tray::FontRole::Section ? l.section : l.normal;
        HWND h = create_scaled_control(g.hwnd, cls, wz(c.text), style, c.id, c.x, c.y, c.width, c.height, font);
        // Labels that are changed or coloured later are known by their role, and their handles are
        // kept in g.
        switch (c.role) {
            case tray::StaticRole::StatusTitle: g.status_title = h; break;
            case tray::StaticRole::StatusDetail: g.status_detail = h; break;
            case tray::StaticRole::LanLine1: g.lan_line1 = h; break;
            case tray::StaticRole::LanLine2: g.lan_line2 = h; break;
            case tray::StaticRole::Progress: g.progress = h; break;
            case tray::StaticRole::None: break;
        }
        // Under high contrast the check box keeps the system's own drawing.
        if (c.kind == tray::ControlKind::CheckBox && !l.high_contrast) subclass_check_box(h);
    }
}

}  // namespace

HWND helper_window() { return g.hwnd; }

bool create_helper_window(HINSTANCE instance, bool show) {
    HICON icon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
    if (!icon) icon = ::LoadIconW(nullptr, IDI_APPLICATION);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = helper_window_proc;
    wc.hInstance = instance;
    wc.hIcon = icon;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = look().background;
    wc.lpszClassName = kMainWindowClass;
    if (!::RegisterClassExW(&wc)) return false;
    g.taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");

    // Without a sizing border the window keeps its size, which suits the fixed coordinates in
    // kHelperControls.
    DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    DWORD ex_style = WS_EX_CONTROLPARENT;
    // Turns the wanted client size into the outer size. The frame grows outwards, so left goes
    // below zero: a client 400 wide with edges at -3 and 403 needs a window 406 wide.
    RECT frame{0, 0, scaled(tray::kClientWidth), scaled(tray::kClientHeight)};
    ::AdjustWindowRectEx(&frame, style, FALSE, ex_style);
    g.hwnd = ::CreateWindowExW(ex_style, kMainWindowClass, wz(tray::kWindowTitle), style, CW_USEDEFAULT, CW_USEDEFAULT,
                               frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
    if (!g.hwnd) return false;
    apply_window_look(g.hwnd);
    create_helper_controls();

    g.tray.cbSize = sizeof g.tray;
    g.tray.hWnd = g.hwnd;
    g.tray.uID = kTrayIconId;
    // Under version 4 the shell shows the standard tip only when NIF_SHOWTIP is set.
    g.tray.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    g.tray.uCallbackMessage = WM_TRAY_NOTIFY;
    g.tray.hIcon = icon;
    ::lstrcpynW(g.tray.szTip, wz(tray::kTrayTipIdle), ARRAYSIZE(g.tray.szTip));
    // At logon the notification area may not be there yet; "TaskbarCreated" adds the icon then.
    add_tray_icon();

    // No snapshot has arrived yet, so this shows the initial state until the first refresh reports
    // back.
    apply_status_snapshot();
    start_status_refresh();
    if (show) {
        ::ShowWindow(g.hwnd, SW_SHOW);
        ::UpdateWindow(g.hwnd);
    }
    ::SetTimer(g.hwnd, kRefreshTimer, kRefreshMs, nullptr);
    return true;
}

}  // namespace vorn::win
