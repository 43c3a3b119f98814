// Start-up of the real binary: exit statuses and standard-error lines, the stop file, the listen
// address, and the schema step's lock and failure.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "support/server_process.hpp"
#include "support/shared_db.hpp"
#include "support/test_db.hpp"
#include "support/test_env.hpp"

namespace tessaro {
namespace {

using testing::ServerProcess;
using testing::TestDatabase;
namespace fs = std::filesystem;

// Each test launches the server as a child process and judges it from outside, by exit status,
// standard error, HTTP answers or a query on its database. Tests that expect an early exit build
// their options with no_wait, because a port that never opens must not be waited for, and then
// call wait_exit with a bound. They read standard error after the exit, when the text is complete.
// SilentServer plays a database that accepts connections and stays mute, and records when the
// first one came, so that a time-out can be measured from that moment.
ServerProcess::Options no_wait(testing::EnvOverrides env = {}) {
    ServerProcess::Options o;
    o.env = std::move(env);
    o.wait_until_listening = false;
    return o;
}

TEST(Startup, WithoutDatabaseUrlWritesNotPresent) {
    // The override without a value leaves the child without DATABASE_URL; the first argument is
    // only a placeholder.
    auto p = ServerProcess::start("unused", no_wait({{"DATABASE_URL", std::nullopt}}));
    EXPECT_EQ(p->wait_exit(std::chrono::seconds(10)), 1);
    EXPECT_EQ(p->stderr_text(), "Error: NotPresent\n");
}

TEST(Startup, RefusesAnUnparseableUrlBeforeConnecting) {
    // The bracket opens an IPv6 host and is never closed, so no host can be read from this URL.
    auto p = ServerProcess::start("postgres://[::1", no_wait());
    EXPECT_EQ(p->wait_exit(std::chrono::seconds(10)), 1);
    EXPECT_TRUE(p->stderr_text().starts_with("Error: ")) << p->stderr_text();
}

TEST(Startup, GivesUpOnAGoneServerWithinTheAcquireTimeout) {
    auto start = std::chrono::steady_clock::now();
    auto p = ServerProcess::start("postgres://tessaro@127.0.0.1:1/x", no_wait({{"RUVODEV_DB_ACQUIRE_TIMEOUT_SECS", "2"}}));
    EXPECT_EQ(p->wait_exit(std::chrono::seconds(10)), 1);
    // The clock started before the launch, so the 2 s time-out leaves 3 s for starting and ending
    // the process.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(p->stderr_text().starts_with("Error: ")) << p->stderr_text();
}

// A listener on loopback that takes connections and never says a word: a database server that hangs.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, which lets the kernel pick a free one;
        // getsockname then reads back which.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 64);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, when the socket listens and every member is initialised, including those
        // declared after accepter_.
        accepter_ = std::thread([this] {
            for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) {
                // Must be tested before the push_back, since an empty held_ is what marks the
                // first client.
                if (held_.empty()) first_connection_ = std::chrono::steady_clock::now().time_since_epoch().count();
                // The descriptor stays open so that the client keeps waiting; closing it would end
                // the attempt at once instead of by time-out.
                held_.push_back(c);
            }
        });
    }
    // On Linux, shutdown makes a blocked accept return an error, which ends the thread's loop and
    // lets the join finish.
    ~SilentServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        accepter_.join();
        // held_ has no lock: it belongs to the accepting thread until the join above.
        for (int c : held_) ::close(c);
    }
    std::uint16_t port() const { return port_; }
    // When the first client connected, if one did.
    std::optional<std::chrono::steady_clock::time_point> first_connection() const {
        auto ticks = first_connection_.load();
        if (ticks == 0) return std::nullopt;
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks));
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread accepter_;
    std::vector<int> held_;
    // Steady-clock ticks, 0 until a client connects; atomic because the test reads it while the
    // thread still runs.
    std::atomic<std::chrono::steady_clock::rep> first_connection_{0};
};

TEST(Startup, GivesUpOnAServerThatNeverAnswersWithinTheAcquireTimeout) {
    SilentServer silent;
    auto p = ServerProcess::start("postgres://tessaro@127.0.0.1:" + std::to_string(silent.port()) + "/x",
                                  no_wait({{"RUVODEV_DB_ACQUIRE_TIMEOUT_SECS", "3"}}));
    EXPECT_EQ(p->wait_exit(std::chrono::seconds(15)), 1);
    // Taken right after the exit, so that the checks below add nothing to the measured time.
    auto ended = std::chrono::steady_clock::now();
    ASSERT_TRUE(silent.first_connection()) << "the server never tried the database";
    // The acquire time-out, counted from the server's first attempt at the database: how long a
    // loaded machine takes to start the process is no part of it.
    auto took = ended - *silent.first_connection();
    // The 3 s time-out plus 800 ms of slack.
    EXPECT_LT(took, std::chrono::milliseconds(3800))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    std::string err = p->stderr_text();
    EXPECT_TRUE(err.starts_with("Error: ")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(Startup, AStopFileThatExistsStopsRightAfterTheSchemaStep) {
    TestDatabase db(TestDatabase::From::BaseOnly);
    std::string dir = testing::make_temp_dir("stop");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // server starts.
    std::ofstream(dir + "/stop") << "x";
    auto p = ServerProcess::start(db.url(), no_wait({{"RUVODEV_SERVICE_STOP_FILE", dir + "/stop"}}));
    EXPECT_EQ(p->wait_exit(std::chrono::seconds(30)), 0);
    EXPECT_EQ(p->stderr_text(), "");
    // Status 0 alone would not show that the schema step ran before the stop.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_namespace WHERE nspname = 'ruvodev_native'"), "1");
}

TEST(Startup, ADirectoryIsNoStopFileButALinkToAFileIs) {
    const TestDatabase& db = testing::shared_database();
    std::string dir = testing::make_temp_dir("stopdir");
    std::string stop = dir + "/stop";
    fs::create_directory(stop);
    auto p = ServerProcess::start(db.url(), ServerProcess::Options{{{"RUVODEV_SERVICE_STOP_FILE", stop}}, true});
    // At one look every 250 ms, 700 ms gives the watcher at least two chances to mistake the
    // directory for a stop file.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_TRUE(p->running());
    EXPECT_EQ(p->client().get("/api/unknown").status, 404);

    fs::remove(stop);
    std::ofstream(dir + "/target") << "x";
    // The target is written first, so the link never dangles, and the directory had to go because
    // create_symlink fails on a taken name.
    fs::create_symlink(dir + "/target", stop);
    EXPECT_EQ(p->wait_exit(std::chrono::seconds(5)), 0);
}

TEST(Startup, WithoutWebDirUnknownPathsGetTheRoutersEmpty404) {
    const TestDatabase& db = testing::shared_database();
    auto p = ServerProcess::start(db.url());
    auto r = p->client().get("/no/such/page");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.has_header("x-content-type-options"));
    EXPECT_EQ(p->stop(), 0);
    EXPECT_EQ(p->stderr_text(), "");
}

TEST(Startup, TheListenAddressIsUsedUnchanged) {
    const TestDatabase& db = testing::shared_database();
    // The leading space is the point: trimmed, this address would be usable and the server would
    // keep running.
    auto spaced = ServerProcess::start(db.url(), no_wait({{"LISTEN_ADDR", " 127.0.0.1:" + std::to_string(testing::free_port())}}));
    EXPECT_EQ(spaced->wait_exit(std::chrono::seconds(30)), 1);
    EXPECT_TRUE(spaced->stderr_text().starts_with("Error: ")) << spaced->stderr_text();

    // A taken port is a start-up failure too.
    auto first = ServerProcess::start(db.url());
    auto second = ServerProcess::start(db.url(), no_wait({{"LISTEN_ADDR", "127.0.0.1:" + std::to_string(first->port())}}));
    EXPECT_EQ(second->wait_exit(std::chrono::seconds(30)), 1);
    EXPECT_TRUE(first->running());
}

TEST(Startup, ASchemaFailureEndsWithStatusOneAndKeepsNothing) {
    TestDatabase db(TestDatabase::From::Empty);
    auto p = ServerProcess::start(db.url(), no_wait());
    EXPECT_EQ(p->wait_exit(std::chrono::seconds(30)), 1);
    EXPECT_NE(p->stderr_text().find("older schemas are missing"), std::string::npos) << p->stderr_text();
    // The failed step must leave no schema behind, not even an empty one.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_namespace WHERE nspname = 'ruvodev_native'"), "0");
}

TEST(Startup, AHeldSchemaLockFailsAfterTheLockTimeout) {
    const TestDatabase& db = testing::shared_database();
    // Another session holds the schema lock for longer than the lock time-out.
    std::thread holder([&] {
        // An exception that leaves a thread's function would terminate the whole test program.
        try {
            // The lock belongs to the transaction, so it is held through the sleep until COMMIT.
            db.exec("BEGIN; SELECT pg_advisory_xact_lock(202700, 0); SELECT pg_sleep(14); COMMIT;");
        } catch (...) {
        }
    });
    // A head start for the holder; otherwise the server could take the lock first. About 13.5 s of
    // holding remain afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto p = ServerProcess::start(db.url(), no_wait());
    // The bound outlasts the 14 s hold, so a server that simply waited for the lock would go on to
    // start and fail this check.
    EXPECT_EQ(p->wait_exit(std::chrono::seconds(30)), 1);
    std::string err = p->stderr_text();
    EXPECT_TRUE(err.starts_with("Database operation failed: ")) << err;
    EXPECT_NE(err.find("\nError: \"schema lock failed\"\n"), std::string::npos) << err;
    // A joinable thread must be joined before it is destroyed, and this also waits until the
    // shared database's lock is released.
    holder.join();
}

}  // namespace
}  // namespace tessaro
