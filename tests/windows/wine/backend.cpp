/*
 * Runs the server on fixed port 3281 over a private database cluster and checks that it exits with
 * 0 when stopped; the port must be free beforehand, because the start-up loop takes any listener
 * there for this server.
 */
#include "wine/backend.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/http_client.hpp"

namespace vorn::testing {

Backend::Backend() {
    if (tessaro::testing::port_accepts(3281)) throw std::runtime_error("port 3281 is taken by another program");
    cluster_ = std::make_unique<tessaro::testing::PrivateCluster>();
    tessaro::testing::ServerProcess::Options options;
    options.env["LISTEN_ADDR"] = "127.0.0.1:3281";
    options.wait_until_listening = false;
    server_ = tessaro::testing::ServerProcess::start(cluster_->database_url(), options);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!tessaro::testing::port_accepts(3281)) {
        if (!server_->running()) throw std::runtime_error("the backend ended during start-up: " + server_->stderr_text());
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the backend did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

Backend::~Backend() { stop(); }

void Backend::stop() {
    if (server_) {
        EXPECT_EQ(server_->stop(), 0);
    }
    // With the pointer empty, the destructor's call after an explicit stop does nothing.
    server_.reset();
}

}  // namespace vorn::testing
