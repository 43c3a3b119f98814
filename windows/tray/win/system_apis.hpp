#pragma once
// The tray program's interfaces, implemented on the Win32 API: the service control manager, WinHTTP,
// the shell's "runas", the Run key, IP Helper, the file system and the firewall's COM objects.

#include <windows.h>

#include <memory>

#include "tray/backend_path.hpp"
#include "tray/elevation.hpp"
#include "tray/firewall.hpp"
#include "tray/health_probe.hpp"
#include "tray/log_tail.hpp"
#include "tray/network.hpp"
#include "tray/service_control.hpp"
#include "tray/tray_startup.hpp"

namespace vorn::win {

// The full path of the running executable, read first and kept for the whole run.
const Text& own_path();
bool read_own_path();

class WinServiceManager final : public tray::ServiceManager {
public:
    std::expected<tray::ScHandle, std::uint32_t> open_manager() override;
    std::expected<tray::ScHandle, std::uint32_t> open_service(tray::ScHandle manager, const Text& name,
                                                              std::uint32_t rights) override;
    std::expected<tray::ServiceStatusRead, std::uint32_t> query_status(tray::ScHandle service) override;
    std::uint32_t query_config_size(tray::ScHandle service, std::uint32_t& bytes_needed) override;
    std::expected<tray::ServiceConfigRead, std::uint32_t> query_config(tray::ScHandle service,
                                                                       std::uint32_t bytes) override;
    std::uint32_t change_start_type(tray::ScHandle service, std::uint32_t start_type) override;
    std::uint32_t control(tray::ScHandle service, std::uint32_t control) override;
    std::uint32_t start(tray::ScHandle service) override;
    void close(tray::ScHandle handle) override;
    std::uint64_t now_ms() override;
    void sleep_ms(std::uint32_t ms) override;
};

class WinHealthExchange final : public tray::HealthExchange {
public:
    ~WinHealthExchange() override { close(); }
    bool send_and_receive() override;
    std::optional<std::uint32_t> status_code() override;
    std::optional<std::size_t> read(char* into, std::size_t max) override;
    void close() override;

private:
    void* session_ = nullptr;
    void* connection_ = nullptr;
    void* request_ = nullptr;
};

// One fresh WinHTTP exchange per probe.
class WinBackendProbe final : public tray::BackendProbe {
public:
    bool healthy(std::uint64_t& uptime) override;
};

class WinFileProbe final : public tray::FileProbe {
public:
    std::uint32_t attributes_error(const Text& path) override;
};

class WinElevationShell final : public tray::ElevationShell {
public:
    Launch execute_runas(tray::WindowRef owner, const Text& program, const Text& parameters) override;
    void wait(tray::ProcessRef process) override;
    std::optional<std::uint32_t> exit_code(tray::ProcessRef process, std::uint32_t& error) override;
    void close(tray::ProcessRef process) override;
};

class WinRunKeyRegistry final : public tray::RunKeyRegistry {
public:
    std::uint32_t open(bool create) override;
    std::uint32_t set_string(const Text& name, const Text& data) override;
    std::uint32_t delete_value(const Text& name) override;
    void close() override;

private:
    HKEY key_ = nullptr;
};
// The tray start value as a string of at most 560 bytes, nullopt otherwise.
std::optional<Text> read_tray_start_value();

class WinNetworkTables final : public tray::NetworkTables {
public:
    std::uint32_t adapters(std::uint32_t& buffer_bytes, std::vector<tray::AdapterAddresses>& out) override;
    std::uint32_t listener_table_size(std::uint32_t& bytes) override;
    std::uint32_t listener_table(std::uint32_t bytes, std::vector<tray::TcpListenerRow>& out) override;
};

class WinLogFile final : public tray::LogFile {
public:
    ~WinLogFile() override { close(); }
    std::uint32_t open(const Text& path) override;
    std::optional<std::uint64_t> size(std::uint32_t& error) override;
    std::uint32_t seek(std::uint64_t offset) override;
    std::uint32_t read(std::size_t bytes, std::string& got) override;
    void close() override;

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
};

// The firewall's COM objects, created in-process.
std::unique_ptr<tray::FwComponents> make_firewall_components();

// FindBackendPath, then the rule state, for the network snapshot.
class WinFirewallProbe final : public tray::FirewallProbe {
public:
    WinFirewallProbe();
    ~WinFirewallProbe() override;
    std::expected<Text, std::uint32_t> find_backend_path() override;
    tray::FwComponents& components() override { return *components_; }

private:
    std::unique_ptr<tray::FwComponents> components_;
};

// The common application data folder: 0 and the folder, or the Win32 error (3 for a result of another
// facility).
std::uint32_t common_appdata_folder(Text& folder);

}  // namespace vorn::win
