#pragma once
// A PostgreSQL cluster of one test's own, for tests that stop and start the database server (the
// cluster of the test command is shared by every test program and must stay up). Its port is leased
// for the cluster's whole life, so that no other test takes it while the server is stopped.

#include <cstdint>
#include <string>

#include "support/ports.hpp"
#include "support/test_db.hpp"

namespace tessaro::testing {

class PrivateCluster : public SqlDatabase {
public:
    // Creates the cluster and a database holding the older schemas; throws when that fails.
    // `server_options` are further "-c name=value" settings of the server.
    explicit PrivateCluster(std::string server_options = "");
    ~PrivateCluster();
    PrivateCluster(const PrivateCluster&) = delete;
    PrivateCluster& operator=(const PrivateCluster&) = delete;

    std::string database_url() const;
    std::string url() const override { return database_url(); }
    void start();
    void stop();

private:
    std::string dir_;
    std::string server_options_;
    PortLease port_;
    bool running_ = false;
};

}  // namespace tessaro::testing
