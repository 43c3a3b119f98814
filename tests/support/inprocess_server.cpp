/*
 * Runs an http::Server on a thread of its own: the constructor listens before the thread starts,
 * so a failure throws there, and stop() shuts down, then joins.
 */
#include "support/inprocess_server.hpp"

#include <stdexcept>

namespace tessaro::testing {

InProcessServer::InProcessServer(http::Application app, http::ServerOptions options) {
    server_ = std::make_unique<http::Server>(std::make_shared<http::Application>(std::move(app)), options);
    if (auto r = server_->listen("127.0.0.1:0"); !r) throw std::runtime_error(r.error());
    thread_ = std::thread([this] { (void)server_->run(); });
}

InProcessServer::~InProcessServer() { stop(); }

void InProcessServer::stop() {
    if (!thread_.joinable()) return;
    server_->shutdown();
    thread_.join();
}

}  // namespace tessaro::testing
