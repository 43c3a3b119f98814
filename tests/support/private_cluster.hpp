#pragma once
// A PostgreSQL cluster of one test's own, on a free port, for tests that stop and start the database
// server (the cluster of the test command is shared by every test program and must stay up).

#include <cstdint>
#include <string>

namespace tessaro::testing {

class PrivateCluster {
public:
    // Creates the cluster and a database holding the older schemas; throws when that fails.
    // `server_options` are further "-c name=value" settings of the server.
    explicit PrivateCluster(std::string server_options = "");
    ~PrivateCluster();
    PrivateCluster(const PrivateCluster&) = delete;
    PrivateCluster& operator=(const PrivateCluster&) = delete;

    std::string database_url() const;
    void start();
    void stop();

private:
    std::string dir_;
    std::string server_options_;
    std::uint16_t port_ = 0;
    bool running_ = false;
};

}  // namespace tessaro::testing
