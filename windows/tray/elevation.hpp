#pragma once
// Starting a program through the shell's "runas" verb, which asks for elevation, and waiting for its
// exit code. The tray program never elevates itself; its privileged work runs in such a copy.

#include <cstdint>
#include <optional>

#include "common/text.hpp"

namespace vorn::tray {

using WindowRef = std::uintptr_t;  // an owner window handle, 0 for none
using ProcessRef = std::uintptr_t;

// The shell and process calls of an elevated start.
class ElevationShell {
public:
    virtual ~ElevationShell() = default;
    struct Launch {
        bool ok = false;
        std::uint32_t error = 0;         // the shell's last error when !ok
        std::optional<ProcessRef> process;  // handed back by the shell, when it did
    };
    // ShellExecuteEx with "runas", the parameters, the owner, SW_SHOWNORMAL and the flags no-UI,
    // no-async and no-close-process.
    virtual Launch execute_runas(WindowRef owner, const Text& program, const Text& parameters) = 0;
    virtual void wait(ProcessRef process) = 0;  // without time-out
    // The exit code, or the error of reading it.
    virtual std::optional<std::uint32_t> exit_code(ProcessRef process, std::uint32_t& error) = 0;
    virtual void close(ProcessRef process) = 0;
};

// 0 or a Win32 error (1223 when the prompt is refused; 31 when the shell names none), or the started
// program's exit code when waiting.
std::uint32_t run_elevated(ElevationShell& shell, WindowRef owner, const Text& program, const Text& parameters,
                           bool wait);

}  // namespace vorn::tray
