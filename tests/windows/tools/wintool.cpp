// The Wine tests' probe inside Windows: runs a program and prints its full 32-bit exit code (the
// Unix side only sees it modulo 256), drives the service manager, lists processes, and reads and
// pokes windows of other processes. Prints UTF-8 lines; exits 0 when the command did what it says.
//
//   wintool run <program> <words...>       exit=<code>; the program quoted, the words joined by blanks
//   wintool service create <binary path>    (demand start, own process; the path as registered)
//   wintool service delete | start | query  state=<n> exit=<n> start=<n> controls=<n>
//   wintool service control <code>
//   wintool service wait <state> <ms>
//   wintool processes                       pid=<n> ppid=<n> exe=<name>
//   wintool window <class>                  visible=<0|1> then one line per child: id=<n> text=<text>
//   wintool wait-window <class> <ms>
//   wintool count-windows <class>           count=<n> top-level windows of the class
//   wintool post <class> <message> <wparam> [<child id>]
#include "record.hpp"

#include <tlhelp32.h>

#include <cstdio>
#include <vector>

namespace {

// Writes the bytes straight to the handle, so no C runtime text conversion touches the UTF-8 or
// the line end.
void out(const std::wstring& line) {
    std::string bytes = utf8(line) + "\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// Returns 0 whenever the program could be started and awaited, whatever its own result. That
// result is in the printed line: 42002 appears in full there, where an exit status modulo 256
// would show 18.
int run(const std::wstring& line) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets a modifiable copy.
    std::wstring copy = line;
    if (!::CreateProcessW(nullptr, copy.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        out(L"error=" + std::to_wstring(::GetLastError()));
        return 1;
    }
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    out(L"exit=" + std::to_wstring(code));
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return 0;
}

// Results are 0 for done, 1 for a refusal by the service manager and 2 for a wrong command line.
// Apart from create, each subcommand first opens the existing service, so a missing one ends in 1
// with the error printed.
int service(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    std::wstring what = argv[2];
    SC_HANDLE scm = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm) {
        out(L"error=" + std::to_wstring(::GetLastError()));
        return 1;
    }
    int rc = 0;
    if (what == L"create") {
        if (argc < 4) return 2;
        // Registered exactly as received, so quotes around a path with blanks have to be part of
        // the argument.
        std::wstring binary = argv[3];
        SC_HANDLE s = ::CreateServiceW(scm, L"VORNTimeService", L"VORN Time", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        if (!s) {
            out(L"error=" + std::to_wstring(::GetLastError()));
            rc = 1;
        } else {
            ::CloseServiceHandle(s);
        }
    } else {
        SC_HANDLE s = ::OpenServiceW(scm, L"VORNTimeService", SERVICE_ALL_ACCESS);
        if (!s) {
            out(L"error=" + std::to_wstring(::GetLastError()));
            ::CloseServiceHandle(scm);
            return 1;
        }
        auto status = [&](SERVICE_STATUS& st) { return ::QueryServiceStatus(s, &st) != FALSE; };
        if (what == L"delete") {
            // Deleting only marks the service; it disappears once it has stopped and the open
            // handles to it are closed.
            rc = ::DeleteService(s) ? 0 : 1;
        } else if (what == L"start") {
            if (!::StartServiceW(s, 0, nullptr)) {
                out(L"error=" + std::to_wstring(::GetLastError()));
                rc = 1;
            }
        } else if (what == L"control" && argc >= 4) {
            SERVICE_STATUS st{};
            // The code is passed on as a number, for instance 1 for stop. Success means the
            // control was delivered, not that the service has reached a new state; "wait" is there
            // for that.
            if (!::ControlService(s, static_cast<DWORD>(_wtoi(argv[3])), &st)) {
                out(L"error=" + std::to_wstring(::GetLastError()));
                rc = 1;
            }
        } else if (what == L"query") {
            SERVICE_STATUS st{};
            DWORD needed = 0;
            // The configuration structure is followed by the strings it points to, so the buffer
            // must be much larger than the structure itself.
            std::vector<BYTE> buffer(8192);
            auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
            // An unreadable configuration shows up as start=0 and does not fail the command; only
            // the status decides that.
            DWORD start_type = ::QueryServiceConfigW(s, config, 8192, &needed) ? config->dwStartType : 0;
            if (status(st))
                out(L"state=" + std::to_wstring(st.dwCurrentState) + L" exit=" + std::to_wstring(st.dwWin32ExitCode) +
                    L" start=" + std::to_wstring(start_type) + L" controls=" + std::to_wstring(st.dwControlsAccepted));
            else
                rc = 1;
        } else if (what == L"wait" && argc >= 5) {
            DWORD target = static_cast<DWORD>(_wtoi(argv[3]));
            ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(_wtoi(argv[4]));
            SERVICE_STATUS st{};
            // Remains 1 unless the target state is seen, so running out of time and a failing
            // status query both count as failure.
            rc = 1;
            while (status(st)) {
                // Tested before the deadline, so even a wait of 0 ms looks at the state once.
                if (st.dwCurrentState == target) {
                    rc = 0;
                    break;
                }
                if (::GetTickCount64() > deadline) break;
                ::Sleep(50);
            }
            // Printed on failure too, so the test can see in which state the service got stuck.
            out(L"state=" + std::to_wstring(st.dwCurrentState) + L" exit=" + std::to_wstring(st.dwWin32ExitCode));
        } else {
            // Also reached by "control" or "wait" with too few arguments, because their conditions
            // include the count.
            rc = 2;
        }
        ::CloseServiceHandle(s);
    }
    ::CloseServiceHandle(scm);
    return rc;
}

int processes() {
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W e{};
    // Process32FirstW fails unless the structure size is filled in beforehand.
    e.dwSize = sizeof e;
    for (BOOL ok = ::Process32FirstW(snap, &e); ok; ok = ::Process32NextW(snap, &e))
        out(L"pid=" + std::to_wstring(e.th32ProcessID) + L" ppid=" + std::to_wstring(e.th32ParentProcessID) +
            L" exe=" + e.szExeFile);
    ::CloseHandle(snap);
    return 0;
}

// Sends WM_GETTEXT itself because GetWindowTextW does not fetch the text of a control in another
// process. The timeout of 3000 ms keeps a hung program from blocking the probe, and the zeroed
// buffer then yields an empty text.
BOOL CALLBACK each_child(HWND h, LPARAM) {
    wchar_t buffer[4096] = {};
    DWORD_PTR got = 0;
    ::SendMessageTimeoutW(h, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 3000, &got);
    std::wstring text(buffer);
    // Keeps each child on one output line: "a\r\nb" is printed as "a||b".
    for (auto& c : text)
        if (c == L'\r' || c == L'\n') c = L'|';
    out(L"id=" + std::to_wstring(::GetDlgCtrlID(h)) + L" enabled=" + std::to_wstring(::IsWindowEnabled(h) ? 1 : 0) +
        L" text=" + text);
    return TRUE;
}

// Takes the first top-level window of the class. Without one it returns 1 and prints nothing.
int window(const std::wstring& cls) {
    HWND h = ::FindWindowW(cls.c_str(), nullptr);
    if (!h) return 1;
    wchar_t title[512] = {};
    ::GetWindowTextW(h, title, 512);
    out(L"visible=" + std::to_wstring(::IsWindowVisible(h) ? 1 : 0) + L" title=" + title);
    ::EnumChildWindows(h, each_child, 0);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    std::wstring command = argv[1];
    if (command == L"run" && argc >= 3) {
        std::wstring line = L"\"" + std::wstring(argv[2]) + L"\"";
        // Words are joined without quotes of their own, so the started program sees the raw tail:
        // run "C:\a b\x.exe" --service start becomes "C:\a b\x.exe" --service start. An argument
        // that contains blanks loses its boundaries.
        for (int i = 3; i < argc; ++i) line += L" " + std::wstring(argv[i]);
        return run(line);
    }
    if (command == L"service") return service(argc, argv);
    if (command == L"processes") return processes();
    if (command == L"window" && argc >= 3) return window(argv[2]);
    if (command == L"count-windows" && argc >= 3) {
        // The callback must be a plain function, so its lambda captures nothing and reaches the
        // class name and the counter through the LPARAM.
        struct Count {
            std::wstring cls;
            int n = 0;
        } count{argv[2]};
        ::EnumWindows(
            [](HWND h, LPARAM p) -> BOOL {
                auto* c = reinterpret_cast<Count*>(p);
                wchar_t name[256] = {};
                ::GetClassNameW(h, name, 256);
                if (c->cls == name) ++c->n;
                // TRUE continues the enumeration, so later windows of the same class are counted
                // as well.
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&count));
        out(L"count=" + std::to_wstring(count.n));
        return 0;
    }
    if (command == L"wait-window" && argc >= 4) {
        ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(_wtoi(argv[3]));
        // Looks before checking the time, so a window that is already there succeeds even with 0
        // ms.
        while (!::FindWindowW(argv[2], nullptr)) {
            if (::GetTickCount64() > deadline) return 1;
            ::Sleep(50);
        }
        return 0;
    }
    if (command == L"post" && argc >= 5) {
        HWND h = ::FindWindowW(argv[2], nullptr);
        if (!h) return 1;
        // With a child id the message goes to that control instead of the top-level window.
        if (argc >= 6) h = ::GetDlgItem(h, _wtoi(argv[5]));
        // Base 0 accepts both 273 and 0x111. The message is only queued: exit code 0 does not say
        // that the window has handled it.
        return ::PostMessageW(h, static_cast<UINT>(wcstoul(argv[3], nullptr, 0)),
                              static_cast<WPARAM>(wcstoul(argv[4], nullptr, 0)), 0)
                   ? 0
                   : 1;
    }
    return 2;
}
