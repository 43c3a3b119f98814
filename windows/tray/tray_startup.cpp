/*
 * Writes, removes and recognises the command that starts the tray program at logon.
 * tray_start_data is the one source of that text, so what set_tray_startup stores is what
 * tray_start_value_matches expects.
 */
#include "tray/tray_startup.hpp"

#include "common/win32_codes.hpp"

namespace vorn::tray {

std::optional<Text> tray_start_data(TextView own_path) {
    Text data = u"\"";
    data.append(own_path);
    data.append(u"\" --tray");
    return fitting(std::move(data), kRunValueCapacity);
}

std::uint32_t set_tray_startup(RunKeyRegistry& registry, TextView own_path, bool enable) {
    if (enable) {
        auto data = tray_start_data(own_path);
        if (!data) return kErrorInsufficientBuffer;
        // Opened only once the data is known to fit, so a path that is too long leaves the
        // registry untouched.
        if (std::uint32_t error = registry.open(true); error != 0) return error;
        std::uint32_t error = registry.set_string(kRunValueName, *data);
        registry.close();
        return error;
    }
    std::uint32_t error = registry.open(false);
    if (error == kErrorFileNotFound) return 0;
    if (error != 0) return error;
    error = registry.delete_value(kRunValueName);
    registry.close();
    return error == kErrorFileNotFound ? 0 : error;
}

bool tray_start_value_matches(const std::optional<Text>& stored, TextView own_path) {
    auto expected = tray_start_data(own_path);
    return stored && expected && equals_ignore_case(*stored, *expected);
}

}  // namespace vorn::tray
