/*
 * Maps the command line to a mode: the service prefix is tested first, then whole-string matches,
 * and text that matches nothing falls through to the shown window.
 */
#include "tray/command_line.hpp"

namespace vorn::tray {

Dispatch dispatch_command_line(TextView command_line) {
    constexpr TextView kService = u"--service ";
    // A bare "--service " still selects Service, with an empty action.
    if (command_line.starts_with(kService)) return {Mode::Service, Text(command_line.substr(kService.size()))};
    if (command_line == u"--allow-lan") return {Mode::AllowLan, {}};
    if (command_line == u"--remove-lan") return {Mode::RemoveLan, {}};
    if (command_line == u"--disable-tray-startup") return {Mode::DisableTrayStartup, {}};
    if (command_line == u"--view-log") return {Mode::ViewLog, {}};
    if (command_line == u"--tray") return {Mode::TrayHidden, {}};
    return {Mode::TrayShown, {}};
}

}  // namespace vorn::tray
