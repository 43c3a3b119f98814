/*
 * Converts method names, runs callbacks once when a client has gone, and looks up path parameters.
 */
#include "core/http/request.hpp"

namespace tessaro::http {

// Matching is exact and case-sensitive, so "get" gives Other.
Method parse_method(std::string_view text) {
    if (text == "GET") return Method::Get;
    if (text == "HEAD") return Method::Head;
    if (text == "POST") return Method::Post;
    if (text == "PUT") return Method::Put;
    if (text == "PATCH") return Method::Patch;
    if (text == "DELETE") return Method::Delete;
    if (text == "OPTIONS") return Method::Options;
    return Method::Other;
}

std::string_view method_name(Method m) {
    switch (m) {
        case Method::Get: return "GET";
        case Method::Head: return "HEAD";
        case Method::Post: return "POST";
        case Method::Put: return "PUT";
        case Method::Patch: return "PATCH";
        case Method::Delete: return "DELETE";
        case Method::Options: return "OPTIONS";
        case Method::Other: break;
    }
    return "OTHER";
}

void ClientPresence::on_gone(std::function<void()> callback) {
    {
        std::lock_guard lock(mutex_);
        // The flag is tested and the callback queued under one lock, so mark_gone either finds it
        // in the list or it runs below.
        if (!gone_) {
            callbacks_.push_back(std::move(callback));
            return;
        }
    }
    // Runs outside the lock, since a callback that calls gone() would otherwise deadlock on the
    // non-recursive mutex.
    callback();
}

void ClientPresence::mark_gone() {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(mutex_);
        if (gone_) return;
        gone_ = true;
        callbacks.swap(callbacks_);
    }
    for (auto& c : callbacks) c();
}

bool ClientPresence::gone() const {
    std::lock_guard lock(mutex_);
    return gone_;
}

// The first entry with this name wins; the pointer holds only until params changes.
const std::string* Request::param(std::string_view name) const {
    for (const auto& [k, v] : params)
        if (k == name) return &v;
    return nullptr;
}

}  // namespace tessaro::http
