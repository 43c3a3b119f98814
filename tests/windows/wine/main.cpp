// The Wine tests run in a network namespace of their own, so that the backend they start can listen on
// its fixed port 3281 and the programs' loopback probes reach only it; then one Wine prefix is booted
// for all their suites. Test commands running side by side on one machine take turns: two Wine test
// programs at once were seen to keep the tray program's window from ever appearing.
#include <gtest/gtest.h>

#include <linux/if.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

#include "wine/wine_prefix.hpp"

namespace {

// A network namespace with its loopback interface up; false when the process may not make one.
bool enter_private_network() {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    ::close(s);
    return up;
}

class WineEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        if (!vorn::testing::WinePrefix::get().set_up())
            std::cerr << "Wine tests skipped: " << vorn::testing::WinePrefix::get().why_unavailable() << "\n";
    }
    void TearDown() override { vorn::testing::WinePrefix::get().tear_down(); }
};

}  // namespace

// Held until the program ends; none when the lock file cannot be opened.
void wait_for_other_wine_tests() {
    int fd = ::open("/tmp/tessaro-wine-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) ::flock(fd, LOCK_EX);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    wait_for_other_wine_tests();
    if (!enter_private_network())
        std::cerr << "no network namespace of our own: the tests use the machine's loopback port 3281\n";
    ::testing::AddGlobalTestEnvironment(new WineEnvironment);
    return RUN_ALL_TESTS();
}
