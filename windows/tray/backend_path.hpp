#pragma once
// Where the backend executable of the installation lies: "tessaro.exe" beside VORNTimeService.exe,
// found only through the service's registered program path.

#include <cstdint>
#include <expected>
#include <vector>

#include "common/text.hpp"
#include "tray/service_manager.hpp"

namespace vorn::tray {

// Splits a command line into its arguments by the rules Windows programs use: the first argument ends
// at a blank outside double quotes and takes no escapes; later arguments take 2n backslashes before a
// quote as n backslashes and a quote toggle, 2n+1 as n backslashes and a literal quote, and "" inside
// quotes as a literal quote.
std::vector<Text> split_command_line(TextView line);

// Whether a path's file attributes can be read: 0, or the error.
class FileProbe {
public:
    virtual ~FileProbe() = default;
    virtual std::uint32_t attributes_error(const Text& path) = 0;
};

// 0 and the path; or 1060 when the service is not installed, 13 for an implausible configuration size,
// 123 when the registered program is not one VORNTimeService.exe, 206 when the path does not fit, or
// the error of reading the backend's attributes (2 when it is missing).
std::expected<Text, std::uint32_t> find_backend_path(ServiceManager& scm, FileProbe& files);

}  // namespace vorn::tray
