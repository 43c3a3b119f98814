// The tray program's window mode under Wine with an X server: one instance per session, the window
// and its texts from the live service and backend, an action run through the elevated copy, and the
// standalone log viewer beside it.
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "wine/backend.hpp"
#include "wine/wine_prefix.hpp"

namespace vorn::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct Control {
    int id = 0;
    bool enabled = false;
    std::string text;
};
struct WindowView {
    bool found = false;
    bool visible = false;
    std::string title;
    std::vector<Control> controls;  // in creation order
};

constexpr const char* kMainClass = "VORNTime.Helper.Window";
constexpr const char* kViewerClass = "VORNTime.Helper.ServiceLog";
// Positions of the main window's controls in creation order.
constexpr int kStatusTitle = 3, kStatusDetail = 4, kLanLine1 = 11, kLanLine2 = 12, kStartType = 17, kProgress = 20;

std::optional<int> exit_of(int pid, std::chrono::seconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

class TrayWindowUnderWine : public ::testing::Test {
protected:
    WinePrefix& wine = WinePrefix::get();
    void SetUp() override {
        if (!wine.available()) GTEST_SKIP() << wine.why_unavailable();
        if (!wine.has_display()) GTEST_SKIP() << "no X server for the windows";
        // A tray program left by an earlier test would take the single-instance rule.
        if (window_count(kMainClass) > 0) {
            post(kMainClass, 0x0111, 109);
            auto deadline = Clock::now() + std::chrono::seconds(15);
            while (window_count(kMainClass) > 0 && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    WindowView view(const char* cls) {
        WindowView v;
        for (const auto& line : wine.tool({"window", cls})) {
            if (line.starts_with("visible=")) {
                v.found = true;
                v.visible = line[8] == '1';
                auto at = line.find(" title=");
                if (at != std::string::npos) v.title = line.substr(at + 7);
            } else if (line.starts_with("id=")) {
                Control c;
                auto enabled_at = line.find(" enabled=");
                c.id = std::stoi(line.substr(3, enabled_at - 3));
                c.enabled = line[enabled_at + 9] == '1';
                c.text = line.substr(line.find(" text=") + 6);
                v.controls.push_back(c);
            }
        }
        return v;
    }
    const Control* control(const WindowView& v, int id) {
        for (const auto& c : v.controls)
            if (c.id == id) return &c;
        return nullptr;
    }
    // Waits until the control at `position` of the main window reads `text`.
    WindowView wait_for_text(int position, const std::string& text, std::chrono::seconds timeout) {
        auto deadline = Clock::now() + timeout;
        WindowView v;
        while (Clock::now() < deadline) {
            v = view(kMainClass);
            if (v.found && static_cast<int>(v.controls.size()) > position && v.controls[position].text == text) return v;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return v;
    }
    int window_count(const char* cls) {
        for (const auto& line : wine.tool({"count-windows", cls}))
            if (line.starts_with("count=")) return std::stoi(line.substr(6));
        return -1;
    }
    bool wait_visible(bool visible, std::chrono::seconds timeout = std::chrono::seconds(10)) {
        auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            WindowView v = view(kMainClass);
            if (v.found && v.visible == visible) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }
    void post(const char* cls, unsigned message, unsigned wparam) {
        wine.tool({"post", cls, std::to_string(message), std::to_string(wparam)});
    }
};

TEST_F(TrayWindowUnderWine, OneInstanceShowsTheLiveStateAndRunsActionsThroughItsElevatedCopy) {
    wine.reset_service("graceful", true);
    Backend backend;
    ASSERT_EQ(wine.helper({"--service", "start"}), 0u);

    int tray = wine.spawn({WinePrefix::kHelper});
    ASSERT_GT(tray, 0);
    ASSERT_EQ(wine.tool({"wait-window", kMainClass, "30000"}).back(), "status=0");

    WindowView v = wait_for_text(kStatusTitle, "服务可用", std::chrono::seconds(30));
    ASSERT_EQ(v.controls.size(), 21u);
    EXPECT_TRUE(v.visible);
    EXPECT_EQ(v.title, "砺衡考勤 VORN Time 服务助手");
    EXPECT_EQ(v.controls[kStatusTitle].text, "服务可用") << "the health probe reached the backend";
    EXPECT_TRUE(v.controls[kStatusDetail].text.starts_with("127.0.0.1:3281  ·  已运行 0 天 00 小时 0"))
        << v.controls[kStatusDetail].text;
    EXPECT_EQ(v.controls[kLanLine1].text, "未找到可用的局域网 IPv4 地址") << "the tests' network has loopback only";
    EXPECT_EQ(v.controls[kStartType].text, "手动启动");
    EXPECT_EQ(v.controls[kProgress].text, "版本 2026.12.15.2");
    EXPECT_TRUE(control(v, 100)->enabled);
    EXPECT_FALSE(control(v, 101)->enabled);
    EXPECT_EQ(control(v, 101)->text, "启动");
    EXPECT_TRUE(control(v, 102)->enabled);
    EXPECT_TRUE(control(v, 103)->enabled);
    EXPECT_TRUE(control(v, 104)->enabled);
    EXPECT_TRUE(control(v, 115)->enabled);
    EXPECT_FALSE(control(v, 111)->enabled) << "the firewall state cannot be read under Wine";
    EXPECT_EQ(v.controls[kLanLine2].text, "网页只监听本机，请升级或重启后台服务")
        << "the backend listens on 127.0.0.1 only, as the listener table shows";

    // The network diagnostics, from the same snapshot. Wine's listener table names no owning process
    // for the backend (a Linux process), and its firewall object answers "not implemented" to the
    // profile reads, so the state is unknown without an error; with no rule to repair, only OK.
    post(kMainClass, 0x0111, 110);
    ASSERT_EQ(wine.tool({"wait-window", "#32770", "10000"}).back(), "status=0");
    WindowView box = view("#32770");
    EXPECT_EQ(box.title, "砺衡考勤 VORN Time · 网络诊断");
    std::string message;
    for (const auto& c : box.controls)
        if (c.text.find("TCP 3281") != std::string::npos) message = c.text;
    EXPECT_EQ(message,
              "网页 TCP 3281 尚未监听。请检查服务和日志。|无法确认 Windows 防火墙状态，请打开网络诊断||"
              "没有可用的 IPv4 地址。请连接有线网络或 Wi-Fi。||请在另一台局域网设备上打开上面的 HTTP 地址。"
              "跨网段时请同时检查路由、VLAN、访客网络隔离和组织防火墙策略。");
    EXPECT_EQ(control(box, 7), nullptr) << "no No button";
    post("#32770", 0x0111, 1);  // IDOK
    for (auto deadline = Clock::now() + std::chrono::seconds(10); window_count("#32770") > 0 && Clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // The single-instance rule: a second start shows the running window, a start at logon changes
    // nothing, and neither makes a second window.
    post(kMainClass, 0x0010, 0);  // WM_CLOSE only hides
    EXPECT_TRUE(wait_visible(false));
    EXPECT_EQ(wine.helper({"--tray"}), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(view(kMainClass).visible);
    EXPECT_EQ(wine.helper({}), 0u);
    EXPECT_TRUE(wait_visible(true));
    EXPECT_EQ(window_count(kMainClass), 1);

    // Stop, confirmed in the warning box, runs "--service stop" in the copy started with "runas".
    post(kMainClass, 0x0111, 104);
    ASSERT_EQ(wine.tool({"wait-window", "#32770", "10000"}).back(), "status=0");
    post("#32770", 0x0111, 6);  // IDYES
    ASSERT_TRUE(wine.wait_service_state(1, std::chrono::seconds(60)));
    v = wait_for_text(kProgress, "服务操作已完成", std::chrono::seconds(20));
    EXPECT_EQ(v.controls[kProgress].text, "服务操作已完成");
    v = wait_for_text(kStatusTitle, "服务已停止", std::chrono::seconds(20));
    EXPECT_EQ(v.controls[kStatusTitle].text, "服务已停止");
    EXPECT_TRUE(control(v, 101)->enabled);
    EXPECT_FALSE(control(v, 100)->enabled);

    // Start from the window, then take the backend away: the probe finds it not ready.
    post(kMainClass, 0x0111, 101);
    ASSERT_TRUE(wine.wait_service_state(4, std::chrono::seconds(60)));
    v = wait_for_text(kStatusTitle, "服务可用", std::chrono::seconds(60));
    EXPECT_EQ(v.controls[kStatusTitle].text, "服务可用");

    // The password reset runs reset-admin.ps1 beside the program through PowerShell, elevated.
    std::ofstream(wine.program_folder() + "/reset-admin.ps1") << "mode=exit\r\n";
    wine.clear_records();
    // The controls stay disabled until a refresh after the start has been applied.
    for (auto deadline = Clock::now() + std::chrono::seconds(20); Clock::now() < deadline;) {
        v = view(kMainClass);
        if (control(v, 115) && control(v, 115)->enabled) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(control(v, 115) && control(v, 115)->enabled);
    post(kMainClass, 0x0111, 115);
    v = wait_for_text(kProgress, "管理员密码已更新，请使用新密码登录。", std::chrono::seconds(30));
    EXPECT_EQ(v.controls[kProgress].text, "管理员密码已更新，请使用新密码登录。");
    // The service's own worker may also have started PowerShell (run.ps1) since the records were
    // cleared, on a busy machine; the reset is the start that runs reset-admin.ps1.
    auto starts = wine.records("powershell");
    auto reset = std::find_if(starts.begin(), starts.end(),
                              [](const std::string& r) { return r.find("reset-admin.ps1") != std::string::npos; });
    ASSERT_NE(reset, starts.end());
    EXPECT_TRUE(reset->ends_with(
        " cmdline=\"C:\\windows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe\" -NoProfile -ExecutionPolicy "
        "Bypass -File \"C:\\Program Files\\VORN Time\\reset-admin.ps1\" -SetNewPassword"))
        << *reset;

    backend.stop();
    v = wait_for_text(kStatusTitle, "后台未就绪", std::chrono::seconds(20));
    EXPECT_EQ(v.controls[kStatusTitle].text, "后台未就绪");
    EXPECT_EQ(v.controls[kStatusDetail].text, "本机管理地址  127.0.0.1:3281");
    EXPECT_FALSE(control(v, 100)->enabled);

    // The tray menu's exit ends the program.
    post(kMainClass, 0x0111, 109);
    EXPECT_EQ(exit_of(tray, std::chrono::seconds(20)), 0);
    EXPECT_EQ(window_count(kMainClass), 0);
    EXPECT_EQ(wine.helper({"--service", "stop"}), 0u);
}

TEST_F(TrayWindowUnderWine, TheStandaloneLogViewerShowsTheCurrentAndThePreviousLog) {
    wine.reset_service("graceful", false);
    {
        Backend backend;
        ASSERT_EQ(wine.helper({"--service", "start"}), 0u);
        ASSERT_EQ(wine.helper({"--service", "stop"}), 0u);
    }
    int tray = wine.spawn({WinePrefix::kHelper, "--tray"});
    ASSERT_EQ(wine.tool({"wait-window", kMainClass, "30000"}).back(), "status=0");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(view(kMainClass).visible) << "started at logon: only the tray icon";
    EXPECT_EQ(wine.helper({"--service"}), 0u) << "no blank, no action: a second window-mode start";
    EXPECT_TRUE(wait_visible(true));

    int viewer = wine.spawn({WinePrefix::kHelper, "--view-log"});
    ASSERT_EQ(wine.tool({"wait-window", kViewerClass, "30000"}).back(), "status=0") << "beside the tray program";
    WindowView v = view(kViewerClass);
    EXPECT_EQ(v.title, "砺衡考勤 VORN Time · 服务日志");
    ASSERT_TRUE(control(v, 205));
    EXPECT_EQ(control(v, 205)->text, "当前服务日志");
    EXPECT_NE(control(v, 204)->text.find("worker started||工作进程已启动||"), std::string::npos)
        << "CR LF line ends: " << control(v, 204)->text;
    EXPECT_EQ(control(v, 202)->text, "上一份日志");

    wine.tool({"post", kViewerClass, "273", "202"});
    for (auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;) {
        v = view(kViewerClass);
        if (control(v, 202) && control(v, 202)->text == "当前日志") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(control(v, 205)->text, "上一份服务日志尚未生成。启动服务后点“刷新”。");
    EXPECT_EQ(control(v, 202)->text, "当前日志");
    EXPECT_EQ(control(v, 204)->text, "");

    // Escape in the log closes the viewer, which ends this mode.
    wine.tool({"post", kViewerClass, "256", "27", "204"});
    EXPECT_EQ(exit_of(viewer, std::chrono::seconds(20)), 0);
    EXPECT_EQ(window_count(kMainClass), 1) << "the tray program goes on";

    post(kMainClass, 0x0111, 109);
    EXPECT_EQ(exit_of(tray, std::chrono::seconds(20)), 0);
}

}  // namespace
}  // namespace vorn::testing
