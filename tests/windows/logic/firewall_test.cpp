// The LAN firewall rule against a firewall in memory: its state, what "--allow-lan" and "--remove-lan"
// write, remove or refuse, and the result codes.
#include <gtest/gtest.h>

#include "common/win32_codes.hpp"
#include "logic/fake_firewall.hpp"
#include "tray/firewall.hpp"

namespace vorn::tray {
namespace {

using testing::FakeComponents;
using testing::FakeRule;
using testing::own_rule;
using testing::RuleData;

const Text kBackend = u"C:\\Program Files\\VORN Time\\tessaro.exe";

// The path callback for the good case; configure_lan_firewall_rule takes a function so that it can
// decide whether and when to look for the backend.
std::expected<Text, std::uint32_t> found() { return kBackend; }

// One complete firewall per test or per case, with the calls under test bound to it, so that no
// state carries over between cases.
struct Firewall {
    FakeComponents com;
    testing::FakeRules& rules() { return *com.policy.collection; }
    // Returns the stored record, so a test can later check the writes made to this very rule.
    std::shared_ptr<RuleData> add(RuleData r) {
        auto d = std::make_shared<RuleData>(std::move(r));
        rules().rules.push_back(d);
        return d;
    }
    std::uint32_t allow() { return configure_lan_firewall_rule(com, false, found); }
    std::uint32_t remove() {
        // Removal has to work even when the backend cannot be found, so this callback fails the
        // test if it is called at all; the error it returns only satisfies the signature.
        return configure_lan_firewall_rule(com, true, []() -> std::expected<Text, std::uint32_t> {
            ADD_FAILURE() << "remove mode needs no backend path";
            return std::unexpected(1u);
        });
    }
    // Evaluates the state as it is now, through a new view of the rules. rules_failure must be kOk
    // here, because r would otherwise stay null.
    LanRuleState state() {
        std::unique_ptr<FwRules> r;
        com.policy.rules(r);
        return evaluate_firewall_state(com.policy, *r, kBackend);
    }
};

// Action 0 is block. Program and service stay absent, so the rule applies to every program, and
// the defaults make it enabled, inbound, TCP and valid in all profiles.
RuleData block_rule(const char16_t* ports) {
    RuleData r;
    r.name = Text(u"Block");
    r.action = 0;
    r.local_ports = Text(ports);
    return r;
}

// A non-negative result is success, including 1 (S_FALSE). A failure with the Win32 facility 7
// gives its low 16 bits: 0x800704C7 holds 0x04C7, which is 1223. Any other failure tested here
// becomes 31, the general failure code, and so does 0x80070000, whose low bits would otherwise
// read as 0.
TEST(FirewallResult, ComResultsBecomeWin32Errors) {
    EXPECT_EQ(win32_from_hresult(0), 0u);
    EXPECT_EQ(win32_from_hresult(1), 0u);
    EXPECT_EQ(win32_from_hresult(static_cast<std::int32_t>(0x80070005)), 5u);
    EXPECT_EQ(win32_from_hresult(static_cast<std::int32_t>(0x800704C7)), 1223u);
    EXPECT_EQ(win32_from_hresult(static_cast<std::int32_t>(0x80004001)), 31u);
    EXPECT_EQ(win32_from_hresult(static_cast<std::int32_t>(0x80040154)), 31u);
    EXPECT_EQ(win32_from_hresult(static_cast<std::int32_t>(0x80070000)), 31u) << "a failure never reads as success";
}

TEST(RemoteScope, HoldsExactlyTheFourRanges) {
    struct Case {
        const char16_t* text;
        bool matches;
    } cases[] = {
        {u"LocalSubnet,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16", true},
        {u"localsubnet, 10.0.0.0/255.0.0.0, 172.16.0.0/255.240.0.0, 192.168.0.0/255.255.0.0", true},
        {u"192.168.0.0/16,LocalSubnet,,172.16.0.0/12,10.0.0.0/8", true},
        {u"LocalSubnet,10.0.0.0/8,172.16.0.0/12", false},
        {u"LocalSubnet,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,8.8.8.8", false},
        {u"LocalSubnet,10.0.0.0/8,10.0.0.0/8,192.168.0.0/16", false},
        {u"LocalSubnet,10.0.0.0/08,172.16.0.0/12,192.168.0.0/16", false},
        {u"LocalSubnet,10.0.0.0/8,172.16.0.0/12, ,192.168.0.0/16", false},
        {u"*", false},
        {u"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(remote_scope_matches(c.text), c.matches) << narrow_ascii(c.text);
}

// Each case changes one property of an otherwise matching rule. Some differences are only another
// spelling of the same setting, such as letter case, absent local addresses or the full profile
// mask, and must still match, or a good rule would be rewritten without need. A read that fails
// counts as a difference.
TEST(RuleExpected, FailsAtTheFirstPropertyThatDiffers) {
    struct Case {
        const char* story;
        void (*change)(RuleData&);
        bool matches;
    } cases[] = {
        {"as written", [](RuleData&) {}, true},
        {"application in another case", [](RuleData& r) { r.application_name = Text(u"c:\\program files\\vorn time\\TESSARO.EXE"); }, true},
        {"local addresses absent", [](RuleData& r) { r.local_addresses.reset(); }, true},
        {"interface types in lower case", [](RuleData& r) { r.interface_types = Text(u"all"); }, true},
        {"all profiles as the full mask", [](RuleData& r) { r.profiles = 0x7FFFFFFF; }, true},
        {"disabled", [](RuleData& r) { r.enabled = false; }, false},
        {"edge traversal", [](RuleData& r) { r.edge_traversal = true; }, false},
        {"blocking", [](RuleData& r) { r.action = 0; }, false},
        {"outbound", [](RuleData& r) { r.direction = 2; }, false},
        {"UDP", [](RuleData& r) { r.protocol = 17; }, false},
        {"private profile only", [](RuleData& r) { r.profiles = 2; }, false},
        {"another program", [](RuleData& r) { r.application_name = Text(u"C:\\other\\tessaro.exe"); }, false},
        {"no program", [](RuleData& r) { r.application_name.reset(); }, false},
        {"another port", [](RuleData& r) { r.local_ports = Text(u"3282"); }, false},
        {"a fifth remote scope", [](RuleData& r) { *r.remote_addresses += u",8.8.8.8"; }, false},
        {"remote ports limited", [](RuleData& r) { r.remote_ports = Text(u"80"); }, false},
        {"a service named", [](RuleData& r) { r.service_name = Text(u"x"); }, false},
        {"wireless only", [](RuleData& r) { r.interface_types = Text(u"Wireless"); }, false},
        {"a failing read", [](RuleData& r) { r.failing_reads.insert("remote_addresses"); }, false},
    };
    for (const auto& c : cases) {
        // A new record for each case, so that one change cannot affect the next.
        auto d = std::make_shared<RuleData>(own_rule(kBackend));
        c.change(*d);
        FakeRule rule(d);
        EXPECT_EQ(rule_matches_expected(rule, kBackend), c.matches) << c.story;
    }
}

// There are fourteen properties but fifteen writes, because enabled is written both first and
// last. The order also matters to Windows, which wants the protocol set before the ports. The log
// holds names and not values; that the last write turns the rule on follows from the match check,
// which fails for a disabled rule.
TEST(RuleWrite, SetsTheFifteenPropertiesInOrderWithTheRuleOffWhileWritten) {
    auto d = std::make_shared<RuleData>();
    FakeRule rule(d);
    EXPECT_EQ(write_firewall_rule(rule, kBackend), kOk);
    EXPECT_EQ(d->writes, (std::vector<std::string>{"enabled", "name", "grouping", "application_name", "protocol",
                                                   "local_ports", "remote_ports", "local_addresses",
                                                   "remote_addresses", "interface_types", "direction", "profiles",
                                                   "action", "edge_traversal", "enabled"}));
    EXPECT_TRUE(rule_matches_expected(rule, kBackend));
    EXPECT_TRUE(is_own_firewall_rule(rule));

    auto stopped = std::make_shared<RuleData>();
    FakeRule::fail_write = "local_ports";
    FakeRule failing(stopped);
    EXPECT_EQ(write_firewall_rule(failing, kBackend), FakeRule::kHrAccessDenied);
    // Cleared before anything else can write, since the field is shared by all rules. The check
    // above is an EXPECT and not an ASSERT, so this line is reached even when it fails.
    FakeRule::fail_write.clear();
    // The refused write is itself the last entry in the log, so this also shows that the closing
    // write of enabled did not happen.
    EXPECT_EQ(stopped->writes.back(), "local_ports") << "nothing is set after the failure";
}

// The cases show the meaning of the numbers: 0 unreadable, 1 fine, 2 missing or not as expected, 3
// blocked by policy, 4 a foreign rule of the same name, 5 firewall off, 6 a block rule that covers
// the port. Where several apply, the expected number also fixes which one wins.
TEST(FirewallState, ReadsTheProfilesPolicyAndRule) {
    struct Case {
        const char* story;
        void (*set_up)(Firewall&);
        LanRuleState state;
    } cases[] = {
        {"no rule", [](Firewall&) {}, 2},
        {"the own rule", [](Firewall& f) { f.add(own_rule(kBackend)); }, 1},
        {"the own rule, disabled", [](Firewall& f) { auto r = own_rule(kBackend); r.enabled = false; f.add(r); }, 2},
        {"a foreign rule of the name", [](Firewall& f) { auto r = own_rule(kBackend); r.grouping = Text(u"Other"); f.add(r); }, 4},
        {"block all inbound", [](Firewall& f) { f.com.policy.block_all[2] = true; }, 3},
        {"group policy", [](Firewall& f) { f.com.policy.modify_state = 1; }, 3},
        {"firewall off everywhere", [](Firewall& f) { f.com.policy.enabled[2] = false; }, 5},
        {"the rule fine, the firewall off in one current profile",
         [](Firewall& f) {
             f.add(own_rule(kBackend));
             // The mask 6 makes private (2) and public (4) current, and only public has its
             // firewall off. One such profile is enough to turn the fine state 1 into 5.
             f.com.policy.current = 6;
             f.com.policy.enabled[4] = false;
         },
         5},
        {"block all inbound in a profile whose firewall is off",
         [](Firewall& f) {
             // The block in the public profile does not count, because its firewall is off, so the
             // result is not 3. The firewall is still on in the private profile, so the absence of
             // the rule is reported as 2; only with the firewall off in all current profiles does
             // 5 come before a missing rule.
             f.com.policy.current = 6;
             f.com.policy.enabled[4] = false;
             f.com.policy.block_all[4] = true;
         },
         2},
        {"profiles unreadable", [](Firewall& f) { f.com.policy.profile_read_fails = true; }, 0},
        {"the rule lookup fails", [](Firewall& f) { f.rules().item_failure = FakeRule::kHrFailure; }, 0},
        {"a block rule for 3000-4000", [](Firewall& f) { f.add(own_rule(kBackend)); f.add(block_rule(u"3000-4000")); }, 6},
    };
    for (const auto& c : cases) {
        Firewall f;
        c.set_up(f);
        EXPECT_EQ(f.state(), c.state) << c.story;
    }
}

// The backend listens on port 3281, and the rule each case starts from blocks TCP ports 3000-4000.
// A rule blocks only if its state, direction, action, protocol, port, program, service and profile
// all apply. An absent value or "*" covers everything, and with protocol 256 the port list is
// ignored. A rule with an unreadable property is not taken as blocking.
TEST(BlockingRule, CoversTheBackendsPortOnlyWhenEveryConditionHolds) {
    struct Case {
        const char* story;
        void (*change)(RuleData&);
        // The mask of active profiles, which must share a bit with the rule's own: 7 and 2 overlap
        // in bit 2, while 4 and 2 have nothing in common.
        std::int32_t profiles;
        bool blocks;
    } cases[] = {
        {"ports 3000-4000", [](RuleData&) {}, 2, true},
        {"ports 3282-4000", [](RuleData& r) { r.local_ports = Text(u"3282-4000"); }, 2, false},
        {"port 3281 among others", [](RuleData& r) { r.local_ports = Text(u"80,443,3281"); }, 2, true},
        {"a keyword and a range", [](RuleData& r) { r.local_ports = Text(u"RPC,3281-3281"); }, 2, true},
        {"ports absent", [](RuleData& r) { r.local_ports.reset(); }, 2, true},
        {"any port", [](RuleData& r) { r.local_ports = Text(u"*"); }, 2, true},
        {"any protocol, other ports", [](RuleData& r) { r.protocol = 256; r.local_ports = Text(u"80"); }, 2, true},
        {"UDP", [](RuleData& r) { r.protocol = 17; }, 2, false},
        {"another program", [](RuleData& r) { r.application_name = Text(u"C:\\x.exe"); }, 2, false},
        {"the backend, in another case", [](RuleData& r) { r.application_name = Text(u"C:\\PROGRAM FILES\\VORN TIME\\TESSARO.EXE"); }, 2, true},
        {"the service", [](RuleData& r) { r.service_name = Text(u"vorntimeservice"); }, 2, true},
        {"another service", [](RuleData& r) { r.service_name = Text(u"Spooler"); }, 2, false},
        {"a profile not active", [](RuleData& r) { r.profiles = 4; }, 2, false},
        {"disabled", [](RuleData& r) { r.enabled = false; }, 2, false},
        {"outbound", [](RuleData& r) { r.direction = 2; }, 2, false},
        {"an allow rule", [](RuleData& r) { r.action = 1; }, 2, false},
        {"a failing read", [](RuleData& r) { r.failing_reads.insert("profiles"); }, 2, false},
    };
    for (const auto& c : cases) {
        // The collection is used directly here, without a policy, because the search takes the
        // active profiles as an argument.
        testing::FakeRules rules;
        auto d = std::make_shared<RuleData>(block_rule(u"3000-4000"));
        c.change(*d);
        rules.rules.push_back(d);
        EXPECT_EQ(find_blocking_rule(rules, kBackend, c.profiles), c.blocks) << c.story;
    }
    testing::FakeRules unreadable;
    unreadable.rules.push_back(std::make_shared<RuleData>(block_rule(u"3281")));
    // The rule would cover the port in any profile, yet a collection that cannot be enumerated
    // gives false: no block is reported unless one was seen.
    unreadable.enumerator_fails = true;
    EXPECT_FALSE(find_blocking_rule(unreadable, kBackend, 7));
}

TEST(AllowLan, WritesANewRuleAndConfirmsIt) {
    Firewall f;
    EXPECT_EQ(f.allow(), 0u);
    auto rule = f.rules().find(kRuleName);
    // ASSERT ends the test here when the rule is missing, since the next lines dereference the
    // pointer.
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->grouping, Text(kRuleGrouping));
    EXPECT_EQ(rule->application_name, kBackend);
    EXPECT_EQ(f.com.created_rules, 1);
    EXPECT_EQ(f.com.initialized, 1);
    EXPECT_EQ(f.com.uninitialized, 1);
    // Reads everything again after the call has shut COM down, so the rule is judged by what is
    // stored and not by the return code alone.
    EXPECT_EQ(f.state(), kRuleFine);
}

// Ownership does not depend on the program path: a rule that points to an old location is still
// the program's own and is corrected, not refused as foreign.
TEST(AllowLan, RewritesAnOwnRuleThatIsNotAsExpectedInPlace) {
    // The unary plus turns each lambda into a plain function pointer; without it the three have
    // different types and cannot form one initializer list.
    for (auto change : {+[](RuleData& r) { *r.remote_addresses += u",8.8.8.8"; }, +[](RuleData& r) { r.enabled = false; },
                        +[](RuleData& r) { r.application_name = Text(u"D:\\old\\tessaro.exe"); }}) {
        Firewall f;
        auto r = own_rule(kBackend);
        change(r);
        auto d = f.add(r);
        EXPECT_EQ(f.allow(), 0u);
        // No new rule is created and the collection keeps its one entry, so the repair happened in
        // the existing record.
        EXPECT_EQ(f.com.created_rules, 0);
        EXPECT_EQ(f.rules().rules.size(), 1u);
        // Fifteen writes mean a complete rewrite, even though just one property was wrong.
        EXPECT_EQ(d->writes.size(), 15u);
        FakeRule view(d);
        EXPECT_TRUE(rule_matches_expected(view, kBackend));
    }
}

// An empty write log is the point here: even a rewrite with the same values would touch the rule.
TEST(AllowLan, LeavesAnExpectedRuleAlone) {
    Firewall f;
    auto d = f.add(own_rule(kBackend));
    EXPECT_EQ(f.allow(), 0u);
    EXPECT_TRUE(d->writes.empty());
}

// The codes from 42001 to 42004 are the program's own: policy, foreign rule, block rule and a
// failed read-back. COM failures pass through the conversion to Win32 codes, so access denied
// arrives as 5 and those without a Win32 code as 31.
TEST(AllowLan, RefusesWithTheCodesOfItsObstacles) {
    struct Case {
        const char* story;
        void (*set_up)(Firewall&);
        std::uint32_t result;
    } cases[] = {
        {"group policy governs the firewall", [](Firewall& f) { f.com.policy.modify_state = 1; }, 42001},
        {"block all inbound", [](Firewall& f) { f.com.policy.block_all[2] = true; }, 42001},
        {"a foreign rule of the name", [](Firewall& f) { auto r = own_rule(kBackend); r.grouping = Text(u"Corp"); f.add(r); }, 42002},
        {"a block rule may override", [](Firewall& f) { f.add(block_rule(u"3000-4000")); }, 42003},
        {"the write reads back differently", [](Firewall& f) { f.rules().mangles_added = true; }, 42004},
        {"access denied adding the rule", [](Firewall& f) { f.rules().add_failure = static_cast<HResult>(0x80070005); }, 5},
        {"COM cannot start", [](Firewall& f) { f.com.init_result = static_cast<HResult>(0x8001010E); }, 31},
        {"no policy object", [](Firewall& f) { f.com.create_policy_result = static_cast<HResult>(0x80040154); }, 31},
        {"the lookup fails", [](Firewall& f) { f.rules().item_failure = static_cast<HResult>(0x80004001); }, 31},
    };
    for (const auto& c : cases) {
        Firewall f;
        c.set_up(f);
        EXPECT_EQ(f.allow(), c.result) << c.story;
        // COM must be shut down exactly once on each way out after a successful start, and not at
        // all when the start failed.
        EXPECT_EQ(f.com.uninitialized, f.com.init_result == kOk ? 1 : 0) << c.story;
    }
}

TEST(AllowLan, NothingIsWrittenWhenThePolicyBlocksOrABlockRuleMayOverride) {
    Firewall f;
    // State 2, inbound blocked, must be refused just like the group policy override, state 1.
    f.com.policy.modify_state = 2;
    EXPECT_EQ(f.allow(), 42001u);
    EXPECT_TRUE(f.rules().rules.empty());
    Firewall g;
    g.add(block_rule(u"3281"));
    EXPECT_EQ(g.allow(), 42003u);
    // The one rule left is the block rule the test added itself.
    EXPECT_EQ(g.rules().rules.size(), 1u);
}

// A firewall that is off is no obstacle: the call succeeds and the rule is ready for when the
// firewall is turned on, while the state goes on reporting that it is off.
TEST(AllowLan, WithTheFirewallOffItStillWritesTheRule) {
    Firewall f;
    f.com.policy.enabled[2] = false;
    EXPECT_EQ(f.allow(), 0u);
    EXPECT_TRUE(f.rules().find(kRuleName));
    EXPECT_EQ(f.state(), kRuleFirewallOff);
}

// The path is looked up before COM is started, and its error is returned unchanged, without
// conversion. 1060 is a service that does not exist, 123 an invalid name and 2 a file not found.
TEST(AllowLan, EndsWithTheBackendPathsErrorBeforeTheFirewallIsTouched) {
    for (std::uint32_t error : {1060u, 123u, 2u}) {
        FakeComponents com;
        EXPECT_EQ(configure_lan_firewall_rule(com, false, [error]() -> std::expected<Text, std::uint32_t> {
                      return std::unexpected(error);
                  }),
                  error);
        EXPECT_EQ(com.initialized, 0);
    }
}

// Removing a rule that is not there is a success, so the command can be repeated.
TEST(RemoveLan, RemovesOnlyTheOwnRule) {
    Firewall none;
    EXPECT_EQ(none.remove(), 0u);

    Firewall own;
    own.add(own_rule(kBackend));
    EXPECT_EQ(own.remove(), 0u);
    EXPECT_TRUE(own.rules().rules.empty());

    Firewall foreign;
    auto r = own_rule(kBackend);
    // The grouping is what tells the program's own rule from a foreign one; with none at all the
    // rule counts as foreign, even though its name and everything else match.
    r.grouping.reset();
    auto d = foreign.add(r);
    EXPECT_EQ(foreign.remove(), 42002u);
    EXPECT_EQ(foreign.rules().rules.size(), 1u);
    // The foreign rule is not merely kept but also left unedited, for instance not disabled.
    EXPECT_TRUE(d->writes.empty());
}

}  // namespace
}  // namespace vorn::tray
