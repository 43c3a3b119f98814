/*
 * Runs one elevated start and folds its launch error or exit code into one number.
 */
#include "tray/elevation.hpp"

#include "common/win32_codes.hpp"

namespace vorn::tray {

std::uint32_t run_elevated(ElevationShell& shell, WindowRef owner, const Text& program, const Text& parameters,
                           bool wait) {
    auto launch = shell.execute_runas(owner, program, parameters);
    if (!launch.ok) return launch.error != 0 ? launch.error : kErrorGenFailure;
    // Without a process there is nothing to wait on or close, so this fails only when the caller
    // wanted the exit code.
    if (!launch.process) return wait ? kErrorGenFailure : 0;
    std::uint32_t result = 0;
    if (wait) {
        shell.wait(*launch.process);
        std::uint32_t error = 0;
        auto code = shell.exit_code(*launch.process, error);
        result = code ? *code : error;
    }
    shell.close(*launch.process);
    return result;
}

}  // namespace vorn::tray
