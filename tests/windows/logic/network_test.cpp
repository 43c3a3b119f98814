// The network snapshot: the LAN addresses listed, the listeners on the two ports, and the rule state.
#include <gtest/gtest.h>

#include "common/win32_codes.hpp"
#include "logic/fake_firewall.hpp"
#include "tray/network.hpp"

namespace vorn::tray {
namespace {

// Builds one adapter that is up unless another status is given. A null name leaves friendly_name
// unset, and each address gets the state 4, which counts as usable; a test for other states
// overwrites it afterwards.
AdapterAddresses adapter(std::uint32_t type, const char16_t* name, std::vector<std::array<std::uint8_t, 4>> addresses,
                         std::uint32_t status = 1) {
    AdapterAddresses a;
    a.oper_status = status;
    a.if_type = type;
    if (name) a.friendly_name = Text(name);
    for (auto address : addresses) a.unicast.push_back({address, 4});
    return a;
}

// Swaps the two bytes, as the Windows listener table holds ports in network order. 3281 is 0x0CD1
// and becomes 0xD10C, or 53516.
std::uint32_t network_port(std::uint16_t port) { return static_cast<std::uint32_t>((port >> 8) | ((port & 0xFF) << 8)); }

// Answers the system's address and listener queries from its fields. The overflow fields imitate a
// buffer that is too small, so that the caller's retries can be counted.
class FakeTables final : public NetworkTables {
public:
    std::vector<AdapterAddresses> list;
    std::uint32_t adapters_error = 0;
    std::uint32_t needed = 0;      // > 0: the first calls answer overflow until the buffer is this large
    int overflow_answers = 0;      // how many calls answer overflow at most
    bool always_grows = false;     // every answer asks for more than was given
    // Holds the size passed in with each call, noted before the call changes it, so its length is
    // also the number of calls.
    std::vector<std::uint32_t> sizes_asked;
    std::vector<TcpListenerRow> rows;
    // Asking for the size without a buffer normally gives this error. Success at this step is the
    // unusual answer, and one test sets it.
    std::uint32_t size_answer = kErrorInsufficientBuffer;
    std::uint32_t table_error = 0;

    std::uint32_t adapters(std::uint32_t& bytes, std::vector<AdapterAddresses>& out) override {
        sizes_asked.push_back(bytes);
        // Overflow comes before the other results and writes the wanted size back for the next
        // try. With always_grows no size is ever enough until overflow_answers is used up.
        if (overflow_answers > 0 && (bytes < needed || always_grows)) {
            --overflow_answers;
            bytes = always_grows ? bytes + 1000 : needed;
            return kErrorBufferOverflow;
        }
        if (adapters_error) return adapters_error;
        out = list;
        return 0;
    }
    std::uint32_t listener_table_size(std::uint32_t& bytes) override {
        bytes = 100;
        return size_answer;
    }
    std::uint32_t listener_table(std::uint32_t, std::vector<TcpListenerRow>& out) override {
        if (table_error) return table_error;
        out = rows;
        return 0;
    }
};

// Supplies the backend path, or the error of finding it, and the fake COM components whose
// counters show whether initialising and uninitialising were balanced.
class FakeFirewallProbe final : public FirewallProbe {
public:
    std::expected<Text, std::uint32_t> backend = Text(u"C:\\VORN\\tessaro.exe");
    testing::FakeComponents com;
    std::expected<Text, std::uint32_t> find_backend_path() override { return backend; }
    FwComponents& components() override { return com; }
};

TEST(LanAddresses, ListsUsableAddressesAndPrefersEthernetOrWifi) {
    FakeTables t;
    t.list = {adapter(53, u"vEthernet (WSL)", {{172, 20, 1, 5}}), adapter(71, u"WLAN", {{192, 168, 1, 20}}),
              adapter(6, u"Ethernet", {{10, 0, 0, 8}})};
    NetworkSnapshot s;
    list_lan_ipv4_addresses(t, s);
    // Adapter types 6 and 71 are preferred over 53. The preference decides only first_address; the
    // address lines keep the order of the adapters.
    EXPECT_EQ(s.first_address, u"192.168.1.20") << "the first preferred address, not the first address";
    EXPECT_EQ(s.url_lines, u"http://172.20.1.5:3281/   (vEthernet (WSL))\nhttp://192.168.1.20:3281/   (WLAN)\n"
                           u"http://10.0.0.8:3281/   (Ethernet)\n");
    EXPECT_EQ(t.sizes_asked, std::vector<std::uint32_t>{15000});
}

// With no preferred adapter the first usable address is taken instead, and an adapter without a
// name is labelled IPv4.
TEST(LanAddresses, AVirtualAdapterAloneGivesTheFirstAddress) {
    FakeTables t;
    t.list = {adapter(53, nullptr, {{172, 20, 1, 5}})};
    NetworkSnapshot s;
    list_lan_ipv4_addresses(t, s);
    EXPECT_EQ(s.first_address, u"172.20.1.5");
    EXPECT_EQ(s.url_lines, u"http://172.20.1.5:3281/   (IPv4)\n");
}

TEST(LanAddresses, SkipsLoopbackLinkLocalZeroDownAndTentativeAddresses) {
    FakeTables t;
    AdapterAddresses tentative = adapter(6, u"E2", {{192, 168, 5, 5}});
    tentative.unicast[0].dad_state = 1;
    AdapterAddresses duplicate = adapter(6, u"E3", {{192, 168, 6, 6}});
    duplicate.unicast[0].dad_state = 2;
    t.list = {adapter(24, u"Loopback", {{127, 0, 0, 1}}),
              adapter(6, u"E", {{127, 0, 0, 2}, {169, 254, 3, 4}, {0, 1, 2, 3}, {169, 253, 1, 1}}),
              adapter(6, u"Down", {{192, 168, 9, 9}}, 2), tentative, duplicate};
    NetworkSnapshot s;
    list_lan_ipv4_addresses(t, s);
    EXPECT_EQ(s.first_address, u"169.253.1.1");
    EXPECT_EQ(s.url_lines, u"http://169.253.1.1:3281/   (E)\n");
}

// One line here has 76 characters. Eight make 608 and a ninth would reach 684, so it is left out
// as a whole.
TEST(LanAddresses, StopsTheLinesBeforeSixHundredFortyCharactersAndCutsLongNames) {
    FakeTables t;
    for (int i = 0; i < 20; ++i)
        t.list.push_back(adapter(6, u"Ethernet adapter with a rather long friendly name",
                                 {{10, 0, 0, static_cast<std::uint8_t>(i + 1)}}));
    // The temporary string lives until the end of the statement, and adapter has copied the name
    // by then.
    t.list.push_back(adapter(6, (Text(100, u'n')).c_str(), {{10, 0, 1, 1}}));
    NetworkSnapshot s;
    list_lan_ipv4_addresses(t, s);
    EXPECT_LT(s.url_lines.size(), 640u);
    EXPECT_TRUE(s.url_lines.ends_with(u")\n")) << "lines that would overflow are left out whole";
    EXPECT_EQ(s.first_address, u"10.0.0.1");

    FakeTables one;
    one.list = {adapter(6, (Text(100, u'n')).c_str(), {{10, 0, 1, 1}})};
    NetworkSnapshot t2;
    list_lan_ipv4_addresses(one, t2);
    // A name is cut to 70 characters, while the closing bracket and the line feed stay.
    EXPECT_EQ(t2.url_lines, u"http://10.0.1.1:3281/   (" + Text(70, u'n') + u")\n");
}

TEST(LanAddresses, GrowsTheBufferAtMostTwice) {
    FakeTables grows;
    // The first size of 15000 is too small; the answer names 40000 and the second call succeeds
    // with it.
    grows.needed = 40000;
    grows.overflow_answers = 1;
    grows.list = {adapter(6, u"E", {{10, 1, 1, 1}})};
    NetworkSnapshot s;
    list_lan_ipv4_addresses(grows, s);
    EXPECT_EQ(grows.sizes_asked, (std::vector<std::uint32_t>{15000, 40000}));
    EXPECT_EQ(s.first_address, u"10.1.1.1");

    FakeTables keeps_growing;
    keeps_growing.always_grows = true;
    // The sizes asked are 15000, 16000 and 17000. A fourth call would succeed and fill the list,
    // so the empty result proves that the caller stops after three.
    keeps_growing.overflow_answers = 3;
    keeps_growing.list = grows.list;
    NetworkSnapshot none;
    list_lan_ipv4_addresses(keeps_growing, none);
    EXPECT_EQ(keeps_growing.sizes_asked.size(), 3u);
    EXPECT_TRUE(none.first_address.empty());
    EXPECT_TRUE(none.url_lines.empty());

    FakeTables failing;
    failing.adapters_error = 8;
    NetworkSnapshot nothing;
    list_lan_ipv4_addresses(failing, nothing);
    EXPECT_TRUE(nothing.url_lines.empty());
}

// Process 10 is taken first, 20 replaces it because it listens on all addresses, and the later
// loopback row 30 does not win it back. For the database port the last row counts, whatever its
// address.
TEST(NetworkSnapshot, ALanListenerWinsOverTheLoopbackOne) {
    FakeTables t;
    t.rows = {{{127, 0, 0, 1}, network_port(3281), 10}, {{0, 0, 0, 0}, network_port(3281), 20},
              {{127, 0, 0, 1}, network_port(3281), 30}, {{127, 0, 0, 1}, network_port(15488), 40},
              {{0, 0, 0, 0}, network_port(15488), 50}, {{0, 0, 0, 0}, network_port(8080), 60},
              {{0, 0, 0, 0}, 3281, 70}};
    FakeFirewallProbe fw;
    NetworkSnapshot s = build_network_snapshot(t, fw);
    EXPECT_TRUE(s.listener_table_read);
    EXPECT_EQ(s.web_pid, 20u);
    EXPECT_TRUE(s.listens_on_lan);
    EXPECT_EQ(s.database_pid, 50u) << "the last database listener";
}

TEST(NetworkSnapshot, ALoopbackOnlyListenerDoesNotListenOnTheLan) {
    FakeTables t;
    t.rows = {{{127, 0, 0, 1}, network_port(3281), 10}};
    FakeFirewallProbe fw;
    NetworkSnapshot s = build_network_snapshot(t, fw);
    EXPECT_EQ(s.web_pid, 10u);
    EXPECT_FALSE(s.listens_on_lan);
}

// The plus signs turn the lambdas into plain function pointers, which gives the list one element
// type. The rows hold a valid web listener, so a process id of 0 shows that they were not used.
TEST(NetworkSnapshot, AnUnreadableTableLeavesItsFlagOff) {
    for (auto set_up : {+[](FakeTables& t) { t.size_answer = 0; }, +[](FakeTables& t) { t.table_error = 5; }}) {
        FakeTables t;
        set_up(t);
        t.rows = {{{0, 0, 0, 0}, network_port(3281), 10}};
        FakeFirewallProbe fw;
        NetworkSnapshot s = build_network_snapshot(t, fw);
        EXPECT_FALSE(s.listener_table_read);
        EXPECT_EQ(s.web_pid, 0u);
    }
}

TEST(NetworkSnapshot, TheRuleStateComesFromTheFirewallOrItsError) {
    FakeTables t;
    FakeFirewallProbe missing;
    // The backend path is looked up first. Without the service there is nothing to compare a rule
    // with, so COM is not even initialised.
    missing.backend = std::unexpected(1060u);
    NetworkSnapshot s = build_network_snapshot(t, missing);
    EXPECT_EQ(s.rule_state, kRuleNoService);
    EXPECT_EQ(s.firewall_error, 1060u);
    EXPECT_EQ(missing.com.initialized, 0);

    FakeFirewallProbe renamed;
    // Any other error in finding the path leaves the rule unknown and is passed on unchanged.
    renamed.backend = std::unexpected(123u);
    s = build_network_snapshot(t, renamed);
    EXPECT_EQ(s.rule_state, kRuleUnknown);
    EXPECT_EQ(s.firewall_error, 123u);

    FakeFirewallProbe fine;
    s = build_network_snapshot(t, fine);
    EXPECT_EQ(s.rule_state, kRuleMissing);
    EXPECT_EQ(s.firewall_error, 0u);
    EXPECT_EQ(fine.com.uninitialized, 1);

    FakeFirewallProbe denied;
    // This result wraps Windows error 5 in its low 16 bits, and the plain 5 is reported. That
    // value is what makes the window offer the allow action for an unknown rule. COM was
    // initialised, so it must still be released once.
    denied.com.create_policy_result = static_cast<HResult>(0x80070005);
    s = build_network_snapshot(t, denied);
    EXPECT_EQ(s.rule_state, kRuleUnknown);
    EXPECT_EQ(s.firewall_error, 5u);
    EXPECT_EQ(denied.com.uninitialized, 1);

    FakeFirewallProbe no_com;
    // This result does not wrap a Windows error, so 31 is reported instead of its low bits. A
    // failed initialisation must not be followed by an uninitialise, which would upset the count
    // of an earlier one.
    no_com.com.init_result = static_cast<HResult>(0x80010106);
    s = build_network_snapshot(t, no_com);
    EXPECT_EQ(s.firewall_error, 31u);
    EXPECT_EQ(no_com.com.uninitialized, 0);
}

}  // namespace
}  // namespace vorn::tray
