/*
 * Carries out on Win32 what the tray's system-independent logic asks for: service control, a
 * health request over HTTP, elevated launches, the Run key, network tables and log reading. The
 * methods stay thin and hand Windows error codes back as values, with 0 for success, so that
 * decisions and retries are left to the caller. Classes that hold a handle expect it to be opened
 * before use and closed afterwards. winsock2.h comes first because windows.h would otherwise bring
 * in the older winsock.h, whose declarations clash with it.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "tray/win/system_apis.hpp"

#include <iphlpapi.h>
#include <shellapi.h>
#include <shlobj.h>
#include <winhttp.h>

#include <vector>

#include "common/product.hpp"
#include "common/win32_codes.hpp"
#include "tray/win/wide.hpp"

namespace vorn::win {

namespace {
// Empty until read_own_path succeeds. Worker threads read it without a lock, so it has to be
// filled before they start.
Text g_own_path;
SC_HANDLE sc(tray::ScHandle h) { return reinterpret_cast<SC_HANDLE>(h); }
std::uint32_t last_error() { return static_cast<std::uint32_t>(::GetLastError()); }
}  // namespace

const Text& own_path() { return g_own_path; }

bool read_own_path() {
    wchar_t buffer[kPathCapacity];
    DWORD n = ::GetModuleFileNameW(nullptr, buffer, kPathCapacity);
    // A path that does not fit is cut and the buffer size returned, so a count equal to the
    // capacity is a failure too.
    if (n == 0 || n >= kPathCapacity) return false;
    g_own_path = text_of(buffer, n);
    return true;
}

// --- service control manager ---

std::expected<tray::ScHandle, std::uint32_t> WinServiceManager::open_manager() {
    // Asks for no more than the right to connect, which an unelevated user normally has.
    SC_HANDLE h = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!h) return std::unexpected(last_error());
    return reinterpret_cast<tray::ScHandle>(h);
}

std::expected<tray::ScHandle, std::uint32_t> WinServiceManager::open_service(tray::ScHandle manager,
                                                                             const Text& name,
                                                                             std::uint32_t rights) {
    SC_HANDLE h = ::OpenServiceW(sc(manager), wz(name), rights);
    if (!h) return std::unexpected(last_error());
    return reinterpret_cast<tray::ScHandle>(h);
}

std::expected<tray::ServiceStatusRead, std::uint32_t> WinServiceManager::query_status(tray::ScHandle service) {
    SERVICE_STATUS s{};
    if (!::QueryServiceStatus(sc(service), &s)) return std::unexpected(last_error());
    return tray::ServiceStatusRead{s.dwCurrentState, s.dwControlsAccepted, s.dwWin32ExitCode};
}

// Asking with no buffer is meant to fail: Windows then reports the size, and the caller gets the
// insufficient-buffer error together with bytes_needed. On a return of 0, bytes_needed is left
// untouched.
std::uint32_t WinServiceManager::query_config_size(tray::ScHandle service, std::uint32_t& bytes_needed) {
    DWORD needed = 0;
    if (::QueryServiceConfigW(sc(service), nullptr, 0, &needed)) return 0;
    bytes_needed = needed;
    return last_error();
}

std::expected<tray::ServiceConfigRead, std::uint32_t> WinServiceManager::query_config(tray::ScHandle service,
                                                                                      std::uint32_t bytes) {
    // Words rather than bytes, for the record's alignment.
    std::vector<ULONGLONG> buffer;
    try {
        // Rounds up to whole words: 300 bytes become (300 + 7) / 8 = 38 words, or 304 bytes.
        buffer.resize((bytes + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG));
    } catch (...) {
        return std::unexpected(kErrorInvalidData);
    }
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    DWORD needed = 0;
    if (!::QueryServiceConfigW(sc(service), config, bytes, &needed)) return std::unexpected(last_error());
    // lpBinaryPathName points into buffer, so the text has to be taken before the function
    // returns.
    return tray::ServiceConfigRead{config->dwStartType, text_of(config->lpBinaryPathName)};
}

std::uint32_t WinServiceManager::change_start_type(tray::ScHandle service, std::uint32_t start_type) {
    // SERVICE_NO_CHANGE and the null pointers leave the other settings of the service as they are.
    return ::ChangeServiceConfigW(sc(service), SERVICE_NO_CHANGE, start_type, SERVICE_NO_CHANGE, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr)
               ? 0
               : last_error();
}

std::uint32_t WinServiceManager::control(tray::ScHandle service, std::uint32_t control) {
    SERVICE_STATUS s{};
    // Success means that the service took the control, not that it has reached the new state; the
    // status filled in here is not passed on.
    return ::ControlService(sc(service), control, &s) ? 0 : last_error();
}

std::uint32_t WinServiceManager::start(tray::ScHandle service) {
    // Returns once the start is under way, possibly well before the service is running.
    return ::StartServiceW(sc(service), 0, nullptr) ? 0 : last_error();
}

void WinServiceManager::close(tray::ScHandle handle) { ::CloseServiceHandle(sc(handle)); }
std::uint64_t WinServiceManager::now_ms() { return ::GetTickCount64(); }
void WinServiceManager::sleep_ms(std::uint32_t ms) { ::Sleep(ms); }

// --- WinHTTP ---

bool WinHealthExchange::send_and_receive() {
    // Session, connection and request build on one another. Each handle goes into its member at
    // once, so after a failure halfway close can still release those already opened.
    session_ = ::WinHttpOpen(wz(tray::kProbeUserAgent), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session_) return false;
    int t = static_cast<int>(tray::kProbeStepTimeoutMs);
    // The same limit applies separately to resolving, connecting, sending and receiving, so the
    // whole exchange can take longer than one limit.
    if (!::WinHttpSetTimeouts(session_, t, t, t, t)) return false;
    connection_ = ::WinHttpConnect(session_, wz(tray::kProbeHost), kBackendPort, 0);
    if (!connection_) return false;
    request_ = ::WinHttpOpenRequest(connection_, L"GET", wz(tray::kProbePath), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
    if (!request_) return false;
    // With redirects off, a 3xx answer reaches status_code as it is instead of being followed to
    // another address.
    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    ::WinHttpSetOption(request_, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);
    if (!::WinHttpSendRequest(request_, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
        return false;
    return ::WinHttpReceiveResponse(request_, nullptr) != FALSE;
}

std::optional<std::uint32_t> WinHealthExchange::status_code() {
    DWORD code = 0, size = sizeof code;
    // The number flag makes WinHTTP deliver the status as a DWORD instead of text, which is why
    // size is that of code.
    if (!::WinHttpQueryHeaders(request_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    return code;
}

std::optional<std::size_t> WinHealthExchange::read(char* into, std::size_t max) {
    DWORD got = 0;
    // A count of 0 marks the end of the body, while an empty optional marks an error.
    if (!::WinHttpReadData(request_, into, static_cast<DWORD>(max), &got)) return std::nullopt;
    return got;
}

void WinHealthExchange::close() {
    // Goes from request to session, the reverse of opening. Null handles are skipped and closed
    // ones cleared, so it works after a partial open and when called twice.
    for (void** h : {&request_, &connection_, &session_}) {
        if (*h) ::WinHttpCloseHandle(*h);
        *h = nullptr;
    }
}

bool WinBackendProbe::healthy(std::uint64_t& uptime) {
    WinHealthExchange exchange;
    return tray::probe_backend_health(exchange, uptime);
}

std::uint32_t WinFileProbe::attributes_error(const Text& path) {
    // Only asks whether the path can be found and queried; a folder also gives 0.
    return ::GetFileAttributesW(wz(path)) == INVALID_FILE_ATTRIBUTES ? last_error() : 0;
}

// --- the shell ---

tray::ElevationShell::Launch WinElevationShell::execute_runas(tray::WindowRef owner, const Text& program,
                                                              const Text& parameters) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOCLOSEPROCESS is what supplies the handle for wait and exit_code. NOASYNC makes the call
    // finish its work before returning, which a thread without a message loop needs.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC | SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = reinterpret_cast<HWND>(owner);
    info.lpVerb = L"runas";
    info.lpFile = wz(program);
    info.lpParameters = wz(parameters);
    info.nShow = SW_SHOWNORMAL;
    Launch launch;
    launch.ok = ::ShellExecuteExW(&info) != FALSE;
    // A declined elevation prompt also ends up here, with the error for a cancelled operation.
    if (!launch.ok) launch.error = last_error();
    // The shell can succeed without handing over a process, and then launch.process keeps its
    // default.
    if (launch.ok && info.hProcess) launch.process = reinterpret_cast<tray::ProcessRef>(info.hProcess);
    return launch;
}

// Blocks for as long as the process runs, so it does not belong on the UI thread.
void WinElevationShell::wait(tray::ProcessRef process) {
    ::WaitForSingleObject(reinterpret_cast<HANDLE>(process), INFINITE);
}

std::optional<std::uint32_t> WinElevationShell::exit_code(tray::ProcessRef process, std::uint32_t& error) {
    DWORD code = 0;
    // A process that is still running yields 259 (STILL_ACTIVE) here, so the code means something
    // only after wait.
    if (!::GetExitCodeProcess(reinterpret_cast<HANDLE>(process), &code)) {
        error = last_error();
        return std::nullopt;
    }
    return code;
}

void WinElevationShell::close(tray::ProcessRef process) { ::CloseHandle(reinterpret_cast<HANDLE>(process)); }

// --- the Run key ---

std::uint32_t WinRunKeyRegistry::open(bool create) {
    // Opening without create fails when the key is missing. The access right covers setting and
    // deleting values but not reading, which read_tray_start_value does on its own.
    LONG r = create ? ::RegCreateKeyExW(HKEY_CURRENT_USER, wz(tray::kRunKey), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_SET_VALUE, nullptr, &key_, nullptr)
                    : ::RegOpenKeyExW(HKEY_CURRENT_USER, wz(tray::kRunKey), 0, KEY_SET_VALUE, &key_);
    // close tells by a null key_ that there is nothing to release.
    if (r != ERROR_SUCCESS) key_ = nullptr;
    return static_cast<std::uint32_t>(r);
}

std::uint32_t WinRunKeyRegistry::set_string(const Text& name, const Text& data) {
    // The size counts bytes and includes the terminator: two characters give (2 + 1) * 2 = 6.
    auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    return static_cast<std::uint32_t>(
        ::RegSetValueExW(key_, wz(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), bytes));
}

std::uint32_t WinRunKeyRegistry::delete_value(const Text& name) {
    return static_cast<std::uint32_t>(::RegDeleteValueW(key_, wz(name)));
}

void WinRunKeyRegistry::close() {
    if (key_) ::RegCloseKey(key_);
    key_ = nullptr;
}

std::optional<Text> read_tray_start_value() {
    wchar_t buffer[tray::kRunValueReadBytes / sizeof(wchar_t)];
    DWORD bytes = sizeof buffer;
    // RegGetValueW accepts only a plain string here and makes sure it is terminated. A missing
    // value, another type or a text too long for the buffer gives an empty result.
    if (::RegGetValueW(HKEY_CURRENT_USER, wz(tray::kRunKey), wz(tray::kRunValueName), RRF_RT_REG_SZ, nullptr,
                       buffer, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    return text_of(buffer);
}

// --- IP Helper ---

std::uint32_t WinNetworkTables::adapters(std::uint32_t& buffer_bytes, std::vector<tray::AdapterAddresses>& out) {
    // Rounds up to words and adds one, so there is a valid first word even for a size of 0. For
    // 15000 bytes that makes 1875 + 1 words.
    std::vector<ULONGLONG> buffer((buffer_bytes + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG) + 1);
    auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    ULONG size = buffer_bytes;
    ULONG r = ::GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                     nullptr, first, &size);
    if (r != ERROR_SUCCESS) {
        // After an overflow this is the size Windows wants, so the caller can try again with it.
        buffer_bytes = size;
        return r;
    }
    for (auto* a = first; a; a = a->Next) {
        tray::AdapterAddresses adapter;
        adapter.oper_status = a->OperStatus;
        adapter.if_type = a->IfType;
        if (a->FriendlyName) adapter.friendly_name = text_of(a->FriendlyName);
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            const SOCKADDR* sa = u->Address.lpSockaddr;
            if (!sa || sa->sa_family != AF_INET) continue;
            const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
            tray::AdapterAddresses::Unicast unicast;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
            for (int i = 0; i < 4; ++i) unicast.address[i] = bytes[i];
            unicast.dad_state = static_cast<std::uint32_t>(u->DadState);
            adapter.unicast.push_back(unicast);
        }
        out.push_back(std::move(adapter));
    }
    return 0;
}

std::uint32_t WinNetworkTables::listener_table_size(std::uint32_t& bytes) {
    DWORD size = 0;
    // With no buffer the call is expected to return the insufficient-buffer error and put the size
    // in bytes.
    DWORD r = ::GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
    bytes = size;
    return r;
}

std::uint32_t WinNetworkTables::listener_table(std::uint32_t bytes, std::vector<tray::TcpListenerRow>& out) {
    std::vector<ULONGLONG> buffer((bytes + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG) + 1);
    DWORD size = bytes;
    auto* table = reinterpret_cast<MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    DWORD r = ::GetExtendedTcpTable(table, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
    // The table can grow between the size query and this call. The error then goes back before any
    // row is added to out.
    if (r != NO_ERROR) return r;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        tray::TcpListenerRow out_row;
        const auto* address = reinterpret_cast<const std::uint8_t*>(&row.dwLocalAddr);
        for (int k = 0; k < 4; ++k) out_row.local_address[k] = address[k];
        // The port stays byte-swapped for the caller to convert: 8080 is 0x1F90 and appears here
        // as 0x901F.
        out_row.local_port_network_order = row.dwLocalPort;
        out_row.pid = row.dwOwningPid;
        out.push_back(out_row);
    }
    return 0;
}

// --- files ---

std::uint32_t WinLogFile::open(const Text& path) {
    // Sharing write and delete access lets another process keep writing the log, or rename it,
    // while it is open here.
    file_ = ::CreateFileW(wz(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file_ == INVALID_HANDLE_VALUE ? last_error() : 0;
}

std::optional<std::uint64_t> WinLogFile::size(std::uint32_t& error) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file_, &size)) {
        error = last_error();
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::uint32_t WinLogFile::seek(std::uint64_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    // The offset counts from the start of the file, not from the current position.
    return ::SetFilePointerEx(file_, to, nullptr, FILE_BEGIN) ? 0 : last_error();
}

std::uint32_t WinLogFile::read(std::size_t bytes, std::string& got) {
    std::string buffer;
    try {
        buffer.resize(bytes);
    } catch (...) {
        return kErrorNotEnoughMemory;
    }
    DWORD n = 0;
    if (!::ReadFile(file_, buffer.data(), static_cast<DWORD>(bytes), &n, nullptr)) return last_error();
    // ReadFile can deliver fewer bytes than asked for, and none at the end of the file. got is
    // replaced only on success.
    buffer.resize(n);
    got = std::move(buffer);
    return 0;
}

void WinLogFile::close() {
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
}

// --- the snapshot's firewall part ---

WinFirewallProbe::WinFirewallProbe() : components_(make_firewall_components()) {}
WinFirewallProbe::~WinFirewallProbe() = default;

std::expected<Text, std::uint32_t> WinFirewallProbe::find_backend_path() {
    WinServiceManager scm;
    WinFileProbe files;
    return tray::find_backend_path(scm, files);
}

std::uint32_t common_appdata_folder(Text& folder) {
    wchar_t buffer[MAX_PATH];
    HRESULT hr = ::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer);
    // Unwraps a Win32 error carried in the HRESULT, so 0x80070005 becomes 5. Failures of other
    // kinds have no such code and are reported as path not found.
    if (FAILED(hr)) return HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : kErrorPathNotFound;
    folder = text_of(buffer);
    return 0;
}

}  // namespace vorn::win
