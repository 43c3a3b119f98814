// The process entry of VORNTimeService.exe: computes the paths, runs the service control dispatcher,
// and gives ServiceHost the Windows calls it makes.
#include <windows.h>
#include <shlobj.h>

#include "common/product.hpp"
#include "common/win32_codes.hpp"
#include "service/host.hpp"

// Text holds char16_t while the Windows calls take wchar_t; the pointer casts below rely on both
// having the same size.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

namespace vorn::service {
namespace {

// The pointer is valid only while s lives and is not changed.
const wchar_t* wz(const Text& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
Text from_w(const wchar_t* s, std::size_t n) { return Text(reinterpret_cast<const char16_t*>(s), n); }
HANDLE as_handle(Handle h) { return reinterpret_cast<HANDLE>(h); }
Handle from_handle(HANDLE h) { return reinterpret_cast<Handle>(h); }

// Process-wide state, filled before the dispatcher starts and never freed.
struct Process {
    // Set in ServiceWinMain before the dispatcher runs; ServiceMain hands the host its own copy.
    ServicePaths paths;
    // Set in ServiceMain before the host runs, because every status report goes through it.
    SERVICE_STATUS_HANDLE status_handle = nullptr;
    HANDLE control_event = nullptr;
    ControlMailbox mailbox;
};
Process g_process;

class EventSignal final : public ControlSignal {
public:
    // A set made while the loop is busy keeps the event signalled until its next wait, so the
    // wake-up is not lost.
    void set() override { ::SetEvent(g_process.control_event); }
};

class WindowsServiceSystem final : public ServiceSystem {
public:
    void set_status(const StatusReport& r) override {
        SERVICE_STATUS s{};
        s.dwServiceType = r.service_type;
        s.dwCurrentState = r.state;
        s.dwControlsAccepted = r.controls_accepted;
        s.dwWin32ExitCode = r.win32_exit_code;
        s.dwServiceSpecificExitCode = r.service_specific_exit_code;
        s.dwCheckPoint = r.checkpoint;
        s.dwWaitHint = r.wait_hint;
        ::SetServiceStatus(g_process.status_handle, &s);
    }

    bool wait_for_control(std::optional<Handle> worker) override {
        // The control event comes first because the lowest signalled index is returned: if a
        // control and the worker's end coincide, the control wins. The worker alone gives
        // WAIT_OBJECT_0 + 1, which is false here.
        HANDLE handles[2] = {g_process.control_event, worker ? as_handle(*worker) : nullptr};
        // A count of 1 keeps the null second entry out of the wait.
        DWORD count = worker ? 2 : 1;
        return ::WaitForMultipleObjects(count, handles, FALSE, INFINITE) == WAIT_OBJECT_0;
    }

    std::uint32_t delete_file(const Text& path) override {
        return ::DeleteFileW(wz(path)) ? 0 : ::GetLastError();
    }

    std::optional<std::uint64_t> file_size(const Text& path) override {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!::GetFileAttributesExW(wz(path), GetFileExInfoStandard, &data)) return std::nullopt;
        // A high part of 1 and a low part of 0 give 4294967296; widening before the shift keeps
        // the high bits.
        return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }

    void move_replacing(const Text& from, const Text& to) override {
        ::MoveFileExW(wz(from), wz(to), MOVEFILE_REPLACE_EXISTING);
    }

    std::expected<Text, std::uint32_t> system_folder() override {
        wchar_t buffer[kPathCapacity];
        UINT n = ::GetSystemDirectoryW(buffer, kPathCapacity);
        if (n == 0) return std::unexpected(static_cast<std::uint32_t>(::GetLastError()));
        // When the buffer is too small the call returns the size it needs instead of a length, so
        // the buffer holds no usable path.
        if (n >= kPathCapacity) return std::unexpected(kErrorInsufficientBuffer);
        return from_w(buffer, n);
    }

    std::expected<Handle, std::uint32_t> open_for_append(const Text& path, bool inheritable) override {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, inheritable ? TRUE : FALSE};
        // Append access without general write access puts each write at the current end of the
        // file, so service and worker can share the log without overwriting each other. Delete
        // sharing lets the log be renamed while a handle is open.
        HANDLE h = ::CreateFileW(wz(path), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 &sa, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return std::unexpected(static_cast<std::uint32_t>(::GetLastError()));
        return from_handle(h);
    }

    void write(Handle file, std::string_view bytes) override {
        DWORD written = 0;
        ::WriteFile(as_handle(file), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }

    std::expected<Handle, std::uint32_t> spawn_hidden(const Text& application, const Text& command_line,
                                                      std::optional<Handle> output,
                                                      const Text& current_folder) override {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        HANDLE nul = nullptr;
        // STARTF_USESTDHANDLES takes all three handles from si, so input needs one too; reading
        // NUL gives end of file at once. It must be inheritable for the child to use it.
        if (output) {
            SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
            nul = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                                nullptr);
            if (nul == INVALID_HANDLE_VALUE) return std::unexpected(static_cast<std::uint32_t>(::GetLastError()));
            si.dwFlags = STARTF_USESTDHANDLES;
            si.hStdInput = nul;
            si.hStdOutput = as_handle(*output);
            si.hStdError = as_handle(*output);
        }
        // CreateProcessW may write into the command line, so it gets a copy of its own.
        Text line = command_line;
        PROCESS_INFORMATION pi{};
        // Handles are inherited only when there is an output to pass on, so the console tools get
        // none. The null environment means the child takes the service's own.
        BOOL ok = ::CreateProcessW(wz(application), reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr,
                                   output ? TRUE : FALSE, CREATE_NO_WINDOW, nullptr, wz(current_folder), &si, &pi);
        // Read before the CloseHandle below, which could change the last error.
        DWORD error = ok ? 0 : ::GetLastError();
        if (nul) ::CloseHandle(nul);
        if (!ok) return std::unexpected(static_cast<std::uint32_t>(error));
        ::CloseHandle(pi.hThread);
        // The caller owns the process handle and must close it.
        return from_handle(pi.hProcess);
    }

    std::uint32_t create_empty_file(const Text& path) override {
        // CREATE_ALWAYS also succeeds on a leftover stop file, so a repeated stop can write it
        // again.
        HANDLE h = ::CreateFileW(wz(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
        ::CloseHandle(h);
        return 0;
    }

    bool wait_for_process(Handle process, std::uint32_t timeout_ms) override {
        // A time-out and a failed wait both give false, so the caller treats the process as still
        // running.
        return ::WaitForSingleObject(as_handle(process), timeout_ms) == WAIT_OBJECT_0;
    }

    std::uint32_t process_id(Handle process) override { return ::GetProcessId(as_handle(process)); }

    void terminate(Handle process, std::uint32_t exit_code) override {
        ::TerminateProcess(as_handle(process), exit_code);
    }

    std::uint32_t attributes_error(const Text& path) override {
        return ::GetFileAttributesW(wz(path)) == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : 0;
    }

    void close(Handle handle) override { ::CloseHandle(as_handle(handle)); }
};

DWORD WINAPI ServiceControlHandler(DWORD control, DWORD, LPVOID, LPVOID) {
    // The signal holds no state of its own, so a temporary one per control is enough.
    EventSignal signal;
    return g_process.mailbox.offer(control, signal);
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    // Auto-reset and initially unsignalled. It is created before the handler is registered,
    // because a control may arrive as soon as that is done.
    g_process.control_event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!g_process.control_event) return;
    g_process.status_handle =
        ::RegisterServiceCtrlHandlerExW(reinterpret_cast<const wchar_t*>(kServiceName), ServiceControlHandler, nullptr);
    // Without a status handle nothing can be reported, so the service function just returns.
    if (!g_process.status_handle) {
        ::CloseHandle(g_process.control_event);
        return;
    }
    WindowsServiceSystem system;
    ServiceHost host(g_process.paths, system, g_process.mailbox);
    // The worker ending by itself is a failure of the whole service: the process ends without a
    // stopped report, so the service control manager sees it as ended abnormally.
    if (host.run() == ServiceEnd::WorkerExited) ::ExitProcess(kErrorProcessAborted);
    ::CloseHandle(g_process.control_event);
}

int ServiceWinMain() {
    wchar_t module[kPathCapacity];
    DWORD length = ::GetModuleFileNameW(nullptr, module, kPathCapacity);
    std::optional<Text> appdata;
    wchar_t common[MAX_PATH];
    if (SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common)))
        appdata = from_w(common, ::wcslen(common));
    // A failed or cut read passes an empty text; compute_service_paths refuses it by the length
    // alone.
    auto paths = compute_service_paths(length, from_w(module, length < kPathCapacity ? length : 0), appdata);
    if (!paths) return static_cast<int>(paths.error());
    g_process.paths = *paths;

    // The table entry takes a non-const pointer, hence a writable array.
    wchar_t name[] = L"VORNTimeService";
    SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    // Blocks until the service has stopped. Started outside the service control manager, it fails
    // and its error becomes the exit code.
    if (!::StartServiceCtrlDispatcherW(table)) return static_cast<int>(::GetLastError());
    return 0;
}

}  // namespace
}  // namespace vorn::service

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return vorn::service::ServiceWinMain(); }
