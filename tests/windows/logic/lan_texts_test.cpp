// The texts of the LAN section and of the network diagnostics.
#include <gtest/gtest.h>

#include "tray/lan_texts.hpp"

namespace vorn::tray {
namespace {

// Sets only the two rule fields. The listener table stays unread and the addresses stay empty, and
// several tests below rely on that.
NetworkSnapshot net_with_rule(LanRuleState state, std::uint32_t error = 0) {
    NetworkSnapshot n;
    n.rule_state = state;
    n.firewall_error = error;
    return n;
}

// State 0 needs the other two inputs. Error 5 gives the hint about administrator rights even
// before a snapshot, error 31 gives the general text, and no error before a snapshot means still
// checking. The unassigned state 9 falls back to the general text.
TEST(FirewallStateText, NamesEveryRuleState) {
    struct Case {
        LanRuleState state;
        std::uint32_t error;
        bool arrived;
        const char16_t* text;
    } cases[] = {
        {1, 0, true, u"已配置 TCP 3281 局域网入站规则"},
        {2, 0, true, u"网页入站规则缺失或未启用"},
        {3, 0, true, u"防火墙策略限制入站，请联系网络管理员"},
        {4, 0, true, u"已存在同名防火墙规则，请管理员核对"},
        {5, 0, true, u"当前网络的 Windows 防火墙未完全启用"},
        {6, 0, true, u"检测到可能覆盖放行规则的入站阻止规则"},
        {7, 1060, true, u"安装服务后可检查和修复网页入站规则"},
        {0, 5, true, u"读取配置需要管理员权限，可选择放行局域网"},
        {0, 5, false, u"读取配置需要管理员权限，可选择放行局域网"},
        {0, 31, true, u"无法确认 Windows 防火墙状态，请打开网络诊断"},
        {9, 0, true, u"无法确认 Windows 防火墙状态，请打开网络诊断"},
        {0, 0, false, u"正在检查网络与防火墙"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(firewall_state_text(net_with_rule(c.state, c.error), c.arrived), c.text) << c.state << "/" << c.error;
}

// An empty address has two meanings, and the last argument tells them apart: not looked up yet, or
// looked up and none found.
TEST(LanLines, ShowTheAddressOrWhyThereIsNone) {
    NetworkSnapshot n;
    ServiceSnapshot s;
    EXPECT_EQ(lan_status_lines(s, n, false).address, u"正在检查 IPv4 地址");
    EXPECT_EQ(lan_status_lines(s, n, true).address, u"未找到可用的局域网 IPv4 地址");
    n.first_address = u"192.168.1.20";
    EXPECT_EQ(lan_status_lines(s, n, true).address, u"http://192.168.1.20:3281/");
}

// Each snapshot also has a rule state whose text would be shown if nothing more urgent came first.
// The expected text therefore proves the order of the checks as well as the wording.
TEST(LanLines, TheSecondLineNamesABusyPortThenALoopbackOnlyListenerThenTheRule) {
    ServiceSnapshot stopped;
    stopped.state = 1;
    // The service is stopped, so a process listening on its port must be a different one. That
    // matters more than the configured rule, since the service could not take the port.
    NetworkSnapshot held = net_with_rule(1);
    held.listener_table_read = true;
    held.web_pid = 4242;
    EXPECT_EQ(lan_status_lines(stopped, held, true).state, u"TCP 3281 已被占用（进程 PID 4242）");

    ServiceSnapshot healthy;
    healthy.state = 4;
    healthy.healthy = true;
    // A configured rule does not help while the page listens on loopback only, so this text comes
    // before the rule's.
    NetworkSnapshot local_only = net_with_rule(1);
    local_only.listener_table_read = true;
    local_only.web_pid = 77;
    EXPECT_EQ(lan_status_lines(healthy, local_only, true).state, u"网页只监听本机，请升级或重启后台服务");

    // Only this flag changes, and the line moves on to the rule text.
    local_only.listens_on_lan = true;
    EXPECT_EQ(lan_status_lines(healthy, local_only, true).state, u"已配置 TCP 3281 局域网入站规则");
    // The table was not read, so web_pid 0 and a false listens_on_lan say nothing. They must not
    // be taken for a loopback-only listener.
    NetworkSnapshot unread = net_with_rule(2);
    EXPECT_EQ(lan_status_lines(healthy, unread, true).state, u"网页入站规则缺失或未启用");
}

TEST(Diagnostics, ComposesListenersRuleAddressesAndTheQuestion) {
    ServiceSnapshot stopped;
    stopped.state = 1;
    NetworkSnapshot n = net_with_rule(2);
    n.listener_table_read = true;
    n.web_pid = 4242;
    n.database_pid = 999;
    // The address lines already end in a line feed, so one more makes the blank line before the
    // advice.
    n.url_lines = u"http://10.0.0.8:3281/   (Ethernet)\n";
    // With the last argument true the question is appended to the text and offers_allow is set, so
    // the message and the buttons it needs agree.
    DiagnosticsMessage m = network_diagnostics_message(stopped, n, true, true);
    EXPECT_TRUE(m.offers_allow);
    EXPECT_EQ(m.text,
              u"网页 TCP 3281：只监听本机（PID 4242）。\n数据库 TCP 15488 已被占用（PID 999）。\n网页入站规则缺失或未启用\n\n"
              u"http://10.0.0.8:3281/   (Ethernet)\n\n请在另一台局域网设备上打开上面的 HTTP 地址。跨网段时请同时检查路由、VLAN、"
              u"访客网络隔离和组织防火墙策略。\n\n是否现在请求管理员授权，配置网页局域网入站规则？");
    EXPECT_EQ(Text(kDiagnosticsCaption), u"砺衡考勤 VORN Time · 网络诊断");
}

// Each missing part is replaced by a sentence of its own: the unread table stands for all listener
// lines, and the missing addresses get a hint about the connection. The nonzero firewall error is
// added to the rule line as a suffix.
TEST(Diagnostics, WithoutTheAllowActionThereIsNoQuestion) {
    ServiceSnapshot running;
    running.state = 4;
    NetworkSnapshot n = net_with_rule(0, 31);
    DiagnosticsMessage m = network_diagnostics_message(running, n, true, false);
    EXPECT_FALSE(m.offers_allow);
    EXPECT_EQ(m.text, u"无法查询 TCP 监听状态。\n无法确认 Windows 防火墙状态，请打开网络诊断（Windows 错误 31）\n\n"
                      u"没有可用的 IPv4 地址。请连接有线网络或 Wi-Fi。\n\n请在另一台局域网设备上打开上面的 HTTP 地址。"
                      u"跨网段时请同时检查路由、VLAN、访客网络隔离和组织防火墙策略。");
}

TEST(Diagnostics, ListenerLinesAndTheErrorSuffix) {
    ServiceSnapshot running;
    running.state = 4;
    NetworkSnapshot lan = net_with_rule(1);
    lan.listener_table_read = true;
    lan.web_pid = 12;
    lan.listens_on_lan = true;
    lan.database_pid = 13;
    // The prefix runs from the listener line straight into the rule line, so a database line
    // between them would fail the test although database_pid is set.
    EXPECT_TRUE(network_diagnostics_message(running, lan, true, false).text.starts_with(u"网页 TCP 3281：监听局域网（PID 12）。\n已配置"))
        << "the database line only while the service is stopped";

    // The rule text already says that the service has to be installed, so error 1060 adds no
    // suffix.
    NetworkSnapshot silent = net_with_rule(7, 1060);
    // A table that was read but has no listener means not listening, which is a different answer
    // from a table that could not be read.
    silent.listener_table_read = true;
    Text t = network_diagnostics_message(running, silent, true, false).text;
    EXPECT_TRUE(t.starts_with(u"网页 TCP 3281 尚未监听。请检查服务和日志。\n安装服务后可检查和修复网页入站规则\n\n"));
    EXPECT_EQ(t.find(u"Windows 错误"), Text::npos) << "no suffix without the service";
}

}  // namespace
}  // namespace vorn::tray
