#pragma once
// The LAN firewall rule of the backend: one inbound Windows Firewall rule that lets the local networks
// reach TCP 3281 of tessaro.exe. The firewall is reached through small interfaces over its COM objects
// (policy, rule collection, rule), so the decisions can be checked against a fake firewall.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "common/text.hpp"

namespace vorn::tray {

using HResult = std::int32_t;
inline constexpr HResult kOk = 0;
inline constexpr HResult kHrFileNotFound = static_cast<HResult>(0x80070002);
inline constexpr HResult kHrOutOfMemory = static_cast<HResult>(0x8007000E);
inline constexpr bool failed(HResult hr) { return hr < 0; }

inline constexpr char16_t kRuleName[] = u"VORNTime.LAN.TCP.3281";
inline constexpr char16_t kRuleGrouping[] = u"VORN Time Attendance";
inline constexpr char16_t kRuleLocalPorts[] = u"3281";
inline constexpr char16_t kRuleRemoteAddresses[] = u"LocalSubnet,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16";
inline constexpr std::int32_t kProtocolTcp = 6;
inline constexpr std::int32_t kProtocolAny = 256;
inline constexpr std::int32_t kDirectionInbound = 1;
inline constexpr std::int32_t kActionBlock = 0;
inline constexpr std::int32_t kActionAllow = 1;
inline constexpr std::int32_t kAllProfiles = 7;  // domain 1, private 2, public 4

// A text property: nullopt for a null string.
using OptText = std::optional<Text>;

// One firewall rule (INetFwRule).
class FwRule {
public:
    virtual ~FwRule() = default;
    virtual HResult get_grouping(OptText& out) = 0;
    virtual HResult get_application_name(OptText& out) = 0;
    virtual HResult get_service_name(OptText& out) = 0;
    virtual HResult get_local_ports(OptText& out) = 0;
    virtual HResult get_remote_ports(OptText& out) = 0;
    virtual HResult get_local_addresses(OptText& out) = 0;
    virtual HResult get_remote_addresses(OptText& out) = 0;
    virtual HResult get_interface_types(OptText& out) = 0;
    virtual HResult get_enabled(bool& out) = 0;
    virtual HResult get_edge_traversal(bool& out) = 0;
    virtual HResult get_protocol(std::int32_t& out) = 0;
    virtual HResult get_direction(std::int32_t& out) = 0;
    virtual HResult get_profiles(std::int32_t& out) = 0;
    virtual HResult get_action(std::int32_t& out) = 0;

    virtual HResult put_name(const Text& v) = 0;
    virtual HResult put_grouping(const Text& v) = 0;
    virtual HResult put_application_name(const Text& v) = 0;
    virtual HResult put_local_ports(const Text& v) = 0;
    virtual HResult put_remote_ports(const Text& v) = 0;
    virtual HResult put_local_addresses(const Text& v) = 0;
    virtual HResult put_remote_addresses(const Text& v) = 0;
    virtual HResult put_interface_types(const Text& v) = 0;
    virtual HResult put_enabled(bool v) = 0;
    virtual HResult put_edge_traversal(bool v) = 0;
    virtual HResult put_protocol(std::int32_t v) = 0;
    virtual HResult put_direction(std::int32_t v) = 0;
    virtual HResult put_profiles(std::int32_t v) = 0;
    virtual HResult put_action(std::int32_t v) = 0;
};

// The rule collection (INetFwRules).
class FwRules {
public:
    virtual ~FwRules() = default;
    // The rule of that name; 0x80070002 when there is none.
    virtual HResult item(const Text& name, std::unique_ptr<FwRule>& out) = 0;
    virtual HResult add(FwRule& rule) = 0;
    virtual HResult remove(const Text& name) = 0;
    // Walks every item that provides a rule, until the visitor answers true; the result is the failure
    // to get the enumerator, else 0.
    virtual HResult for_each(const std::function<bool(FwRule&)>& visit) = 0;
};

// The firewall policy (INetFwPolicy2).
class FwPolicy {
public:
    virtual ~FwPolicy() = default;
    virtual HResult current_profile_types(std::int32_t& out) = 0;
    virtual HResult local_policy_modify_state(std::int32_t& out) = 0;
    virtual HResult firewall_enabled(std::int32_t profile, bool& out) = 0;
    virtual HResult block_all_inbound(std::int32_t profile, bool& out) = 0;
    virtual HResult rules(std::unique_ptr<FwRules>& out) = 0;
};

// COM on the calling thread and the two creatable objects.
class FwComponents {
public:
    virtual ~FwComponents() = default;
    virtual HResult initialize() = 0;  // multithreaded
    virtual void uninitialize() = 0;
    virtual HResult create_policy(std::unique_ptr<FwPolicy>& out) = 0;
    virtual HResult create_rule(std::unique_ptr<FwRule>& out) = 0;
};

// The state of the rule: 0 unknown, 1 fine, 2 missing or not as expected, 3 the policy blocks inbound,
// 4 a foreign rule of that name, 5 the firewall off in a current profile, 6 a block rule may cover the
// port; 7 (set by the network snapshot) the service is not installed.
using LanRuleState = std::uint32_t;
inline constexpr LanRuleState kRuleUnknown = 0;
inline constexpr LanRuleState kRuleFine = 1;
inline constexpr LanRuleState kRuleMissing = 2;
inline constexpr LanRuleState kRulePolicyBlocks = 3;
inline constexpr LanRuleState kRuleForeign = 4;
inline constexpr LanRuleState kRuleFirewallOff = 5;
inline constexpr LanRuleState kRuleBlockRule = 6;
inline constexpr LanRuleState kRuleNoService = 7;

// Result codes of "--allow-lan" and "--remove-lan" beyond the Win32 errors.
inline constexpr std::uint32_t kLanPolicyBlocks = 42001;
inline constexpr std::uint32_t kLanForeignRule = 42002;
inline constexpr std::uint32_t kLanBlockRule = 42003;
inline constexpr std::uint32_t kLanNotConfirmed = 42004;

HResult get_lan_firewall_rule(FwRules& rules, std::unique_ptr<FwRule>& out);
bool is_own_firewall_rule(FwRule& rule);
bool remote_scope_matches(TextView remote_addresses);
bool rule_matches_expected(FwRule& rule, TextView backend_path);
bool find_blocking_rule(FwRules& rules, TextView backend_path, std::int32_t profiles);
HResult write_firewall_rule(FwRule& rule, const Text& backend_path);
LanRuleState evaluate_firewall_state(FwPolicy& policy, FwRules& rules, TextView backend_path);

// `find_backend` is FindBackendPath, run only in allow mode and before the firewall is touched.
std::uint32_t configure_lan_firewall_rule(FwComponents& com, bool remove,
                                          const std::function<std::expected<Text, std::uint32_t>()>& find_backend);

}  // namespace vorn::tray
