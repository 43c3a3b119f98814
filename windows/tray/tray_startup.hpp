#pragma once
// The tray program's start at logon: the string value "VORNTimeHelper" under the current user's Run
// key, holding the program's own path in double quotes followed by " --tray".

#include <cstdint>
#include <optional>

#include "common/text.hpp"

namespace vorn::tray {

inline constexpr char16_t kRunKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char16_t kRunValueName[] = u"VORNTimeHelper";
inline constexpr std::size_t kRunValueCapacity = 280;
// The longest value the window reads back to decide the check box, in bytes.
inline constexpr std::size_t kRunValueReadBytes = 560;

// The registry calls, under HKEY_CURRENT_USER.
class RunKeyRegistry {
public:
    virtual ~RunKeyRegistry() = default;
    // Opens (creating when `create`) the Run key with set-value access; 0, or the error (2 when the
    // key is missing and not created).
    virtual std::uint32_t open(bool create) = 0;
    // REG_SZ, with the byte length including the terminating zero.
    virtual std::uint32_t set_string(const Text& name, const Text& data) = 0;
    virtual std::uint32_t delete_value(const Text& name) = 0;
    virtual void close() = 0;
};

// The data written for the own path, nullopt when it does not fit 280 characters.
std::optional<Text> tray_start_data(TextView own_path);

// 0 or the registry's error; a missing key or value counts as disabled already.
std::uint32_t set_tray_startup(RunKeyRegistry& registry, TextView own_path, bool enable);

// The check box shows checked only when the stored value is a string that equals the expected data,
// compared ignoring case. `stored` is nullopt when no string of at most 560 bytes could be read.
bool tray_start_value_matches(const std::optional<Text>& stored, TextView own_path);

}  // namespace vorn::tray
