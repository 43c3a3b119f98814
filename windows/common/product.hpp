#pragma once
// The fixed names, folders and ports that the service host and the tray program share.

#include <cstdint>

namespace vorn {

inline constexpr char16_t kServiceName[] = u"VORNTimeService";
inline constexpr char16_t kServiceExecutable[] = u"VORNTimeService.exe";
inline constexpr char16_t kBackendExecutable[] = u"tessaro.exe";
inline constexpr char16_t kDataFolderName[] = u"VORN-Time";
inline constexpr char16_t kProductVersion[] = u"2026.12.15.2";
// Windows PowerShell, relative to the system folder.
inline constexpr char16_t kPowerShellInSystemFolder[] = u"\\WindowsPowerShell\\v1.0\\powershell.exe";

inline constexpr std::uint16_t kBackendPort = 3281;
inline constexpr std::uint16_t kDatabasePort = 15488;

// Path and command-line buffers, in UTF-16 code units with the terminating zero.
inline constexpr std::size_t kPathCapacity = 260;
inline constexpr std::size_t kCommandLineCapacity = 780;

}  // namespace vorn
