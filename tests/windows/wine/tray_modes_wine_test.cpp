// VORNTimeHelper.exe's command-line modes under Wine, each through its full exit code: the service
// actions against Wine's service manager with the real backend answering the health probe, the
// firewall modes as far as Wine has a firewall, and the tray start value.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "wine/backend.hpp"
#include "wine/wine_prefix.hpp"

namespace vorn::testing {
namespace {

namespace fs = std::filesystem;

// Both helpers return 0 when the query fails, a value that none of the tests expects, so a failed
// query fails the comparison.
class TrayModesUnderWine : public ::testing::Test {
protected:
    WinePrefix& wine = WinePrefix::get();
    void SetUp() override {
        if (!wine.available()) GTEST_SKIP() << wine.why_unavailable();
    }
    std::uint32_t state() {
        auto s = wine.query_service();
        return s ? s->state : 0;
    }
    std::uint32_t start_type() {
        auto s = wine.query_service();
        return s ? s->start_type : 0;
    }
};

TEST_F(TrayModesUnderWine, AnActionNotInTheTableIs87) {
    EXPECT_EQ(wine.helper({"--service", "bogus"}), 87u);
    // Action names are case-sensitive: "start" is in the table, "Start" is not. 87 is
    // ERROR_INVALID_PARAMETER.
    EXPECT_EQ(wine.helper({"--service", "Start"}), 87u);
}

TEST_F(TrayModesUnderWine, ServiceActionsWaitForTheStateAndTheBackendsHealth) {
    wine.reset_service("graceful", true);
    // Has to run before the first successful start, since the helper also waits for the backend's
    // health. The destructor stops it at the end of the test.
    Backend backend;
    // 1062 is ERROR_SERVICE_NOT_ACTIVE.
    EXPECT_EQ(wine.helper({"--service", "stop"}), 1062u) << "stop of a stopped service";
    EXPECT_EQ(wine.helper({"--service", "restart"}), 1062u) << "restart of a stopped service starts nothing";
    EXPECT_EQ(state(), 1u);

    EXPECT_EQ(wine.helper({"--service", "start"}), 0u) << "running, and the backend healthy";
    EXPECT_EQ(state(), 4u);
    EXPECT_EQ(wine.helper({"--service", "start"}), 0u) << "already running counts as started";

    EXPECT_EQ(wine.helper({"--service", "pause"}), 0u);
    // 7 is SERVICE_PAUSED.
    EXPECT_EQ(state(), 7u);
    EXPECT_TRUE(fs::exists(wine.data_folder() + "/stop.request")) << "a pause stops the worker";
    EXPECT_EQ(wine.records("pg_ctl").size(), 1u) << "and the database server";
    EXPECT_EQ(wine.helper({"--service", "resume"}), 0u);
    EXPECT_EQ(state(), 4u);
    EXPECT_FALSE(fs::exists(wine.data_folder() + "/stop.request")) << "the new worker starts without it";

    EXPECT_EQ(wine.helper({"--service", "restart"}), 0u);
    EXPECT_EQ(state(), 4u);

    EXPECT_EQ(wine.helper({"--service", "disabled"}), 0u);
    // Start types are numbered apart from states: here 4 is SERVICE_DISABLED, while state 4 on the
    // next line is running. Below, 2 is automatic and 3 is manual.
    EXPECT_EQ(start_type(), 4u);
    EXPECT_EQ(state(), 4u) << "only the start type changes";
    // 1058 is ERROR_SERVICE_DISABLED. The refusal has to come before the stop, because a disabled
    // service could not be started again afterwards.
    EXPECT_EQ(wine.helper({"--service", "restart"}), 1058u);
    EXPECT_EQ(state(), 4u) << "a disabled service is not restarted";
    EXPECT_EQ(wine.helper({"--service", "auto"}), 0u);
    EXPECT_EQ(start_type(), 2u);
    EXPECT_EQ(wine.helper({"--service", "manual"}), 0u);
    EXPECT_EQ(start_type(), 3u);

    EXPECT_EQ(wine.helper({"--service", "stop"}), 0u);
    EXPECT_EQ(state(), 1u);
}

TEST_F(TrayModesUnderWine, TheFirewallModesFindTheBackendThroughTheRegisteredService) {
    wine.reset_service("graceful", false);
    // Wine's firewall object exists but answers "not implemented" (0x80004001), which the programs map
    // to 31; everything before the firewall is Wine's real service manager and file system.
    EXPECT_EQ(wine.helper({"--allow-lan"}), 31u);
    EXPECT_EQ(wine.helper({"--remove-lan"}), 31u);

    // With the file away the answer changes from 31 to 2, ERROR_FILE_NOT_FOUND, which shows that
    // the executable is looked for before the firewall is asked.
    fs::rename(wine.program_folder() + "/tessaro.exe", wine.program_folder() + "/tessaro.exe.away");
    EXPECT_EQ(wine.helper({"--allow-lan"}), 2u) << "the backend executable is missing";
    fs::rename(wine.program_folder() + "/tessaro.exe.away", wine.program_folder() + "/tessaro.exe");

    wine.delete_service();
    // 1060 is ERROR_SERVICE_DOES_NOT_EXIST.
    EXPECT_EQ(wine.helper({"--allow-lan"}), 1060u) << "no service installed";
    wine.register_service("\"C:\\Program Files\\VORN Time\\Other.exe\"");
    // 123 is ERROR_INVALID_NAME.
    EXPECT_EQ(wine.helper({"--allow-lan"}), 123u) << "registered under another file name";
    wine.delete_service();
    // Without quotes the path splits at its blanks into "C:\Program", "Files\VORN" and
    // "Time\VORNTimeService.exe".
    wine.register_service("C:\\Program Files\\VORN Time\\VORNTimeService.exe");
    EXPECT_EQ(wine.helper({"--allow-lan"}), 123u) << "an unquoted path with blanks is three arguments";
    wine.delete_service();
    // Puts the proper registration back; 31 again shows that the helper gets as far as the
    // firewall, so the 123 answers came from the registered path alone.
    wine.register_service(WinePrefix::kServiceBinary);
    EXPECT_EQ(wine.helper({"--allow-lan"}), 31u);
}

TEST_F(TrayModesUnderWine, DisablingTheTrayStartRemovesTheRunValueAndSucceedsWithoutIt) {
    const std::string key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    // The status is ignored, because the value may not exist yet; what matters is that it is
    // absent for the next call.
    wine.wine({"reg", "delete", key, "/v", "VORNTimeHelper", "/f"});
    EXPECT_EQ(wine.helper({"--disable-tray-startup"}), 0u) << "no value";
    // Must succeed, or the removal below would be tested without a value to remove.
    ASSERT_EQ(wine.wine({"reg", "add", key, "/v", "VORNTimeHelper", "/d", "\"C:\\x.exe\" --tray", "/f"}).status, 0);
    EXPECT_EQ(wine.helper({"--disable-tray-startup"}), 0u);
    // reg query ends with a non-zero status when the value does not exist.
    EXPECT_NE(wine.wine({"reg", "query", key, "/v", "VORNTimeHelper"}).status, 0) << "the value is gone";
}

}  // namespace
}  // namespace vorn::testing
