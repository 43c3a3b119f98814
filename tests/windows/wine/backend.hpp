#pragma once
// The real backend for the Wine tests, on its fixed port 127.0.0.1:3281 (inside the tests' own network
// namespace), with a database cluster of its own: the tray program's health probe talks to it.

#include <memory>

#include "support/private_cluster.hpp"
#include "support/server_process.hpp"

namespace vorn::testing {

class Backend {
public:
    // Starts the cluster and the backend, and waits until port 3281 answers.
    Backend();
    ~Backend();
    void stop();

private:
    std::unique_ptr<tessaro::testing::PrivateCluster> cluster_;
    std::unique_ptr<tessaro::testing::ServerProcess> server_;
};

}  // namespace vorn::testing
