/*
 * Judges, writes and removes the backend's inbound allow rule. configure_lan_firewall_rule finds
 * the backend path, brackets the work with COM set-up and tear-down, and hands over to
 * configure_with_com, which looks the rule up, refuses a foreign one, asks evaluate_firewall_state
 * for obstacles, writes the rule if needed and reads it back. rule_matches_expected is the shared
 * yardstick: it decides whether the state is fine, whether a write is needed and whether the write
 * held.
 */
#include "tray/firewall.hpp"

#include <array>

#include "common/product.hpp"
#include "common/win32_codes.hpp"

namespace vorn::tray {

namespace {

bool absent_or_empty(const OptText& t) { return !t || t->empty(); }

// Strips only the blank character; tabs and line breaks stay part of the piece.
TextView trim_spaces(TextView s) {
    while (!s.empty() && s.front() == u' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
    return s;
}

// Calls `piece` for every comma-separated piece.
template <typename F>
void for_each_piece(TextView list, F piece) {
    // An empty list still yields one empty piece, and "a,,b" yields three, the middle one empty,
    // so the callbacks must cope with empty pieces. For the last piece `comma` is npos and substr
    // takes all that is left.
    for (;;) {
        auto comma = list.find(u',');
        piece(list.substr(0, comma));
        if (comma == TextView::npos) return;
        list.remove_prefix(comma + 1);
    }
}

bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Reads a decimal number from the front of `s` (saturating), leaving the rest in `s`.
std::uint64_t read_number(TextView& s) {
    std::uint64_t v = 0;
    while (!s.empty() && is_digit(s.front())) {
        // From 1000000000 upwards further digits are consumed but no longer added, so the value
        // stays below 10000000000, cannot overflow and is still far above any port number.
        if (v < 1000000000ull) v = v * 10 + static_cast<std::uint64_t>(s.front() - u'0');
        s.remove_prefix(1);
    }
    return v;
}

// A piece of LocalPorts that may cover the backend's port: "L" or "L-H" with L <= 3281 <= H. Port
// keywords (anything not beginning with a digit) cover nothing.
bool ports_cover_backend(TextView local_ports) {
    bool covered = false;
    for_each_piece(local_ports, [&](TextView piece) {
        // Leaving early once a piece has matched keeps a later piece from setting `covered` back
        // to false.
        if (covered || piece.empty() || !is_digit(piece.front())) return;
        std::uint64_t low = read_number(piece);
        std::uint64_t high = low;
        // A single port is the range from itself to itself. "3000-4000" gives 3000 and 4000 and
        // covers 3281, while "3000-" reads its upper end as 0 and covers nothing.
        if (!piece.empty() && piece.front() == u'-') {
            piece.remove_prefix(1);
            high = read_number(piece);
        }
        covered = low <= kBackendPort && high >= kBackendPort;
    });
    return covered;
}

}  // namespace

// `out` is empty after every failure, so callers may let kHrFileNotFound pass and then simply test
// the pointer.
HResult get_lan_firewall_rule(FwRules& rules, std::unique_ptr<FwRule>& out) {
    out.reset();
    HResult hr = rules.item(kRuleName, out);
    if (failed(hr)) out.reset();
    return hr;
}

// Ownership rests on the grouping text, compared exactly. A grouping that is null or cannot be
// read makes the rule foreign, which keeps it from being changed or removed.
bool is_own_firewall_rule(FwRule& rule) {
    OptText grouping;
    return !failed(rule.get_grouping(grouping)) && grouping && *grouping == kRuleGrouping;
}

// Accepts the four expected scopes in any order. Each range is listed with a prefix length and
// with a mask, because Windows may hand back the mask form of what was written.
bool remote_scope_matches(TextView remote_addresses) {
    constexpr std::array<std::pair<TextView, TextView>, 3> kRanges = {{
        {u"10.0.0.0/8", u"10.0.0.0/255.0.0.0"},
        {u"172.16.0.0/12", u"172.16.0.0/255.240.0.0"},
        {u"192.168.0.0/16", u"192.168.0.0/255.255.0.0"},
    }};
    int pieces = 0;
    unsigned seen = 0;
    bool all_known = true;
    for_each_piece(remote_addresses, [&](TextView raw) {
        TextView piece = trim_spaces(raw);
        // Empty pieces, as after a trailing comma, are not counted. A piece of blanks only is
        // counted and then fails as unknown.
        if (raw.empty()) return;
        ++pieces;
        if (equals_ignore_case(piece, u"LocalSubnet")) {
            seen |= 1u;
            return;
        }
        for (std::size_t i = 0; i < kRanges.size(); ++i) {
            if (piece == kRanges[i].first || piece == kRanges[i].second) {
                // LocalSubnet holds bit 1 and the three ranges get 2, 4 and 8, so a full set is
                // 0xF.
                seen |= 2u << i;
                return;
            }
        }
        all_known = false;
    });
    // The count and the bits together rule out duplicates: a repeated scope either makes five
    // pieces or leaves one of the bits unset.
    return all_known && pieces == 4 && seen == 0xF;
}

// A property that cannot be read counts as a mismatch, so in allow mode such a rule is written
// again rather than taken as fine.
bool rule_matches_expected(FwRule& rule, TextView backend_path) {
    bool b = false;
    std::int32_t n = 0;
    OptText t;
    if (failed(rule.get_enabled(b)) || !b) return false;
    if (failed(rule.get_edge_traversal(b)) || b) return false;
    if (failed(rule.get_action(n)) || n != kActionAllow) return false;
    if (failed(rule.get_direction(n)) || n != kDirectionInbound) return false;
    if (failed(rule.get_protocol(n)) || n != kProtocolTcp) return false;
    // Only the three low bits are compared, so a rule stored for all profiles with higher bits
    // set, such as 0x7FFFFFFF, also passes.
    if (failed(rule.get_profiles(n)) || (n & kAllProfiles) != kAllProfiles) return false;
    if (failed(rule.get_application_name(t)) || !t || !equals_ignore_case(*t, backend_path)) return false;
    if (failed(rule.get_local_ports(t)) || !t || *t != kRuleLocalPorts) return false;
    if (failed(rule.get_remote_addresses(t)) || !t || !remote_scope_matches(*t)) return false;
    // A null string, an empty one and "*" all mean no restriction here.
    if (failed(rule.get_local_addresses(t)) || !(absent_or_empty(t) || *t == u"*")) return false;
    if (failed(rule.get_remote_ports(t)) || !(absent_or_empty(t) || *t == u"*")) return false;
    if (failed(rule.get_service_name(t)) || !absent_or_empty(t)) return false;
    if (failed(rule.get_interface_types(t)) || !(absent_or_empty(t) || equals_ignore_case(*t, u"All"))) return false;
    return true;
}

// Looks for an enabled inbound block rule that may cover the backend, since Windows Firewall lets
// a block win over an ordinary allow rule. Addresses are not examined, so a block limited to one
// remote address is found as well. In the visitor, false moves on to the next rule and true ends
// the walk.
bool find_blocking_rule(FwRules& rules, TextView backend_path, std::int32_t profiles) {
    bool found = false;
    HResult hr = rules.for_each([&](FwRule& rule) {
        bool b = false;
        std::int32_t n = 0;
        OptText t;
        if (failed(rule.get_action(n)) || n != kActionBlock) return false;
        if (failed(rule.get_enabled(b)) || !b) return false;
        if (failed(rule.get_direction(n)) || n != kDirectionInbound) return false;
        // `profiles` holds the current profiles with the firewall on; a rule for private networks
        // (2) does not matter when only public (4) is passed.
        if (failed(rule.get_profiles(n)) || (n & profiles) == 0) return false;
        std::int32_t protocol = 0;
        if (failed(rule.get_protocol(protocol)) || (protocol != kProtocolTcp && protocol != kProtocolAny)) return false;
        // A block rule that names no program applies to every program, so it counts like one that
        // names the backend.
        if (failed(rule.get_application_name(t)) || !(absent_or_empty(t) || equals_ignore_case(*t, backend_path)))
            return false;
        if (failed(rule.get_service_name(t)) || !(absent_or_empty(t) || equals_ignore_case(*t, kServiceName)))
            return false;
        // A rule for any protocol has no port list to narrow it and therefore covers the port.
        if (protocol != kProtocolAny) {
            if (failed(rule.get_local_ports(t))) return false;
            if (!absent_or_empty(t) && *t != u"*" && !ports_cover_backend(*t)) return false;
        }
        found = true;
        return true;
    });
    return !failed(hr) && found;
}

// Returns the first failure; the && chain then skips the remaining properties, so a rule that was
// switched off and failed halfway stays off. The protocol must be set before the ports, because
// Windows accepts port lists only for protocols that have ports.
HResult write_firewall_rule(FwRule& rule, const Text& backend_path) {
    HResult hr = kOk;
    auto step = [&](HResult r) {
        if (!failed(hr)) hr = r;
        return !failed(hr);
    };
    // The rule stays off while it is written, and is switched on last.
    step(rule.put_enabled(false)) && step(rule.put_name(kRuleName)) && step(rule.put_grouping(kRuleGrouping)) &&
        step(rule.put_application_name(backend_path)) && step(rule.put_protocol(kProtocolTcp)) &&
        step(rule.put_local_ports(kRuleLocalPorts)) && step(rule.put_remote_ports(u"*")) &&
        step(rule.put_local_addresses(u"*")) && step(rule.put_remote_addresses(kRuleRemoteAddresses)) &&
        step(rule.put_interface_types(u"All")) && step(rule.put_direction(kDirectionInbound)) &&
        step(rule.put_profiles(kAllProfiles)) && step(rule.put_action(kActionAllow)) &&
        step(rule.put_edge_traversal(false)) && step(rule.put_enabled(true));
    return hr;
}

// Reports the first obstacle that applies, so the order of the checks is the order of precedence.
// It changes nothing in the firewall.
LanRuleState evaluate_firewall_state(FwPolicy& policy, FwRules& rules, TextView backend_path) {
    std::int32_t current = 0, modify_state = 0;
    if (failed(policy.current_profile_types(current)) || failed(policy.local_policy_modify_state(modify_state)))
        return kRuleUnknown;
    std::int32_t enabled_set = 0;
    // Only profiles in use are asked about. Those with the firewall on are gathered in
    // `enabled_set`, and a single one that blocks all inbound traffic settles the answer.
    for (std::int32_t bit : {1, 2, 4}) {
        if ((current & bit) == 0) continue;
        bool on = false;
        if (failed(policy.firewall_enabled(bit, on))) return kRuleUnknown;
        if (!on) continue;
        enabled_set |= bit;
        bool block_all = false;
        if (failed(policy.block_all_inbound(bit, block_all))) return kRuleUnknown;
        if (block_all) return kRulePolicyBlocks;
    }
    if (enabled_set == 0) return kRuleFirewallOff;
    // Any value but 0 means that a change to the local rules may not take effect in the current
    // profiles.
    if (modify_state != 0) return kRulePolicyBlocks;

    std::unique_ptr<FwRule> rule;
    HResult hr = get_lan_firewall_rule(rules, rule);
    if (failed(hr) && hr != kHrFileNotFound) return kRuleUnknown;
    if (rule && !is_own_firewall_rule(*rule)) return kRuleForeign;
    // Tested before the program's own rule is judged, so a block is reported even while that rule
    // is missing; configure_with_com relies on this to stop before it writes.
    if (find_blocking_rule(rules, backend_path, enabled_set)) return kRuleBlockRule;
    if (!rule || !rule_matches_expected(*rule, backend_path)) return kRuleMissing;
    // With current profiles 6 and the firewall off in profile 2, `enabled_set` is 4, so the answer
    // is kRuleFirewallOff although the rule itself matches.
    return enabled_set == (current & kAllProfiles) ? kRuleFine : kRuleFirewallOff;
}

namespace {

// The work between COM's set-up and tear-down: a Win32 error or one of the 4200x codes.
std::uint32_t configure_with_com(FwComponents& com, bool remove, const Text& backend_path) {
    // The policy, collection and rule objects are locals of this function, so they are released on
    // return, before the caller tears COM down.
    std::unique_ptr<FwPolicy> policy;
    if (HResult hr = com.create_policy(policy); failed(hr)) return win32_from_hresult(hr);
    std::unique_ptr<FwRules> rules;
    if (HResult hr = policy->rules(rules); failed(hr)) return win32_from_hresult(hr);

    std::unique_ptr<FwRule> rule;
    if (HResult hr = get_lan_firewall_rule(*rules, rule); failed(hr) && hr != kHrFileNotFound)
        return win32_from_hresult(hr);
    // A rule of that name that the program did not write is never changed or removed.
    if (rule && !is_own_firewall_rule(*rule)) return kLanForeignRule;

    if (remove) {
        // Removing a rule that does not exist is a success.
        if (!rule) return 0;
        return win32_from_hresult(rules->remove(kRuleName));
    }

    // Only these two obstacles stop the work. With the firewall off or the state unknown the rule
    // is still written.
    LanRuleState state = evaluate_firewall_state(*policy, *rules, backend_path);
    if (state == kRulePolicyBlocks) return kLanPolicyBlocks;
    if (state == kRuleBlockRule) return kLanBlockRule;

    // A rule that already matches is left untouched and a differing one is rewritten in place. A
    // new rule joins the collection only after all its properties are set.
    if (!rule || !rule_matches_expected(*rule, backend_path)) {
        bool created = !rule;
        if (created) {
            if (HResult hr = com.create_rule(rule); failed(hr)) return win32_from_hresult(hr);
        }
        if (HResult hr = write_firewall_rule(*rule, backend_path); failed(hr)) return win32_from_hresult(hr);
        if (created) {
            if (HResult hr = rules->add(*rule); failed(hr)) return win32_from_hresult(hr);
        }
    }

    // Fetches the rule afresh instead of trusting the write results: what the firewall now holds
    // must be the program's own and match.
    std::unique_ptr<FwRule> confirmed;
    HResult hr = get_lan_firewall_rule(*rules, confirmed);
    if (failed(hr) && hr != kHrFileNotFound) return win32_from_hresult(hr);
    if (!confirmed || !is_own_firewall_rule(*confirmed) || !rule_matches_expected(*confirmed, backend_path))
        return kLanNotConfirmed;
    return 0;
}

}  // namespace

// The backend is looked up before COM starts, so a failed lookup leaves nothing to undo. When
// removing, the path stays empty and is not used. Tear-down runs only after a successful
// initialize.
std::uint32_t configure_lan_firewall_rule(FwComponents& com, bool remove,
                                          const std::function<std::expected<Text, std::uint32_t>()>& find_backend) {
    Text backend_path;
    if (!remove) {
        auto found = find_backend();
        if (!found) return found.error();
        backend_path = *found;
    }
    if (HResult hr = com.initialize(); failed(hr)) return win32_from_hresult(hr);
    std::uint32_t result = configure_with_com(com, remove, backend_path);
    com.uninitialize();
    return result;
}

}  // namespace vorn::tray
