#pragma once
// The texts of the main window's LAN section and of the network diagnostics message.

#include "common/text.hpp"
#include "tray/network.hpp"
#include "tray/service_control.hpp"

namespace vorn::tray {

// The rule state in words; before the first snapshot a "still checking" text.
Text firewall_state_text(const NetworkSnapshot& net, bool snapshot_arrived);

struct LanLines {
    Text address;  // LAN line 1
    Text state;    // LAN line 2
};
LanLines lan_status_lines(const ServiceSnapshot& service, const NetworkSnapshot& net, bool snapshot_arrived);

struct DiagnosticsMessage {
    Text text;
    bool offers_allow = false;  // Yes and No, No the default; else OK alone
};
inline constexpr char16_t kDiagnosticsCaption[] = u"砺衡考勤 VORN Time · 网络诊断";

// `allow_enabled` is the enable rule of the allow button.
DiagnosticsMessage network_diagnostics_message(const ServiceSnapshot& service, const NetworkSnapshot& net,
                                               bool snapshot_arrived, bool allow_enabled);

}  // namespace vorn::tray
