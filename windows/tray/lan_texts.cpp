/*
 * Turns a network snapshot and the service state into the Chinese texts of the LAN section and of
 * the diagnostics message. Both builders put the firewall wording of firewall_state_text into
 * their result, so the window and the message agree on the rule state. Nothing is queried or
 * stored here: the same snapshot gives the same texts.
 */
#include "tray/lan_texts.hpp"

#include "common/product.hpp"
#include "common/win32_codes.hpp"

namespace vorn::tray {

Text firewall_state_text(const NetworkSnapshot& net, bool snapshot_arrived) {
    switch (net.rule_state) {
        case 1: return u"已配置 TCP 3281 局域网入站规则";
        case 2: return u"网页入站规则缺失或未启用";
        case 3: return u"防火墙策略限制入站，请联系网络管理员";
        case 4: return u"已存在同名防火墙规则，请管理员核对";
        case 5: return u"当前网络的 Windows 防火墙未完全启用";
        case 6: return u"检测到可能覆盖放行规则的入站阻止规则";
        case 7: return u"安装服务后可检查和修复网页入站规则";
        default: break;
    }
    // Access denied gets its own text because elevation can help there; other unknown states fall
    // through to the general answer below.
    if (net.rule_state == kRuleUnknown && net.firewall_error == kErrorAccessDenied)
        return u"读取配置需要管理员权限，可选择放行局域网";
    return snapshot_arrived ? u"无法确认 Windows 防火墙状态，请打开网络诊断" : u"正在检查网络与防火墙";
}

LanLines lan_status_lines(const ServiceSnapshot& service, const NetworkSnapshot& net, bool snapshot_arrived) {
    LanLines lines;
    if (!net.first_address.empty())
        lines.address = clipped(u"http://" + net.first_address + u":" + decimal(kBackendPort) + u"/", 160);
    else
        lines.address = snapshot_arrived ? u"未找到可用的局域网 IPv4 地址" : u"正在检查 IPv4 地址";

    // A found listener while the service is stopped means another process holds the port, so this
    // comes before any firewall text. Both listener checks need listener_table_read: without it
    // listens_on_lan is merely its default false and would read as "local only".
    if (net.listener_table_read && net.web_pid != 0 && service.state == kServiceStopped)
        lines.state = u"TCP 3281 已被占用（进程 PID " + decimal(net.web_pid) + u"）";
    else if (service.healthy && net.listener_table_read && !net.listens_on_lan)
        lines.state = u"网页只监听本机，请升级或重启后台服务";
    else
        lines.state = firewall_state_text(net, snapshot_arrived);
    return lines;
}

DiagnosticsMessage network_diagnostics_message(const ServiceSnapshot& service, const NetworkSnapshot& net,
                                               bool snapshot_arrived, bool allow_enabled) {
    Text listener;
    if (!net.listener_table_read)
        listener = u"无法查询 TCP 监听状态。";
    else if (net.web_pid != 0)
        listener = u"网页 TCP 3281：" + Text(net.listens_on_lan ? u"监听局域网" : u"只监听本机") + u"（PID " +
                   decimal(net.web_pid) + u"）。";
    else
        listener = u"网页 TCP 3281 尚未监听。请检查服务和日志。";
    if (net.database_pid != 0 && service.state == kServiceStopped)
        listener = clipped(listener + clipped(u"\n数据库 TCP 15488 已被占用（PID " + decimal(net.database_pid) + u"）。", 95),
                           220);

    Text suffix;
    // A service that is not installed also leaves an error code in the snapshot, but that is an
    // ordinary state, so no Windows error is shown for it.
    if (net.firewall_error != 0 && net.rule_state != kRuleNoService)
        suffix = clipped(u"（Windows 错误 " + decimal(net.firewall_error) + u"）", 70);

    DiagnosticsMessage m;
    m.offers_allow = allow_enabled;
    Text urls = net.url_lines.empty() ? Text(u"没有可用的 IPv4 地址。请连接有线网络或 Wi-Fi。\n") : net.url_lines;
    m.text = clipped(listener + u"\n" + firewall_state_text(net, snapshot_arrived) + suffix + u"\n\n" + urls +
                         u"\n请在另一台局域网设备上打开上面的 HTTP 地址。跨网段时请同时检查路由、VLAN、访客网络隔离和组织防火墙策略。" +
                         (allow_enabled ? Text(u"\n\n是否现在请求管理员授权，配置网页局域网入站规则？") : Text()),
                     1250);
    return m;
}

}  // namespace vorn::tray
