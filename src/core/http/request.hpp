#pragma once
// The project's own view of one HTTP request: what layers and handlers read. The server fills it
// from the wire; nothing here depends on the HTTP library.

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/http/headers.hpp"

namespace tessaro::http {

enum class Method { Get, Head, Post, Put, Patch, Delete, Options, Other };

Method parse_method(std::string_view text);
std::string_view method_name(Method m);

struct PeerAddress {
    std::string ip;
    std::uint16_t port = 0;
};

// Values that layers attach to a request for the layers and handlers further in
// (the resolved identity, the API-key mark, the request id). One value per type.
class Extensions {
public:
    template <class T>
    T* get() {
        auto it = values_.find(typeid(T));
        return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
    }
    template <class T>
    const T* get() const {
        auto it = values_.find(typeid(T));
        return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
    }
    template <class T>
    T& set(T value) {
        auto& slot = values_[typeid(T)];
        slot = std::move(value);
        return *std::any_cast<T>(&slot);
    }

private:
    std::unordered_map<std::type_index, std::any> values_;
};

// Whether the client is still there while its request is being answered. The server marks it gone
// when the connection closes before the answer is written; a layer may register callbacks that then
// run once, on a thread of the server, while the handler may still be at work.
class ClientPresence {
public:
    // Runs at once when the client is already gone.
    void on_gone(std::function<void()> callback);
    void mark_gone();
    bool gone() const;

private:
    mutable std::mutex mutex_;
    bool gone_ = false;
    std::vector<std::function<void()>> callbacks_;
};

struct Request {
    Method method = Method::Get;
    std::string method_text = "GET";
    std::string target;  // as sent: path and query
    std::string path;    // without the query, still percent-encoded
    std::string query;   // after '?', still encoded; empty when absent
    Headers headers;
    std::string body;
    // The body was longer than the limit that applies; body readers answer 413.
    bool body_too_large = false;
    std::size_t body_limit = 0;
    // The body may be longer than the default limit: the server reads it only after the head-only
    // layers have let the request on (see head_only), and those may ask more of such a request.
    bool large_body = false;
    PeerAddress peer;
    // Set by the server for every request it reads; absent for requests made up in tests.
    std::shared_ptr<ClientPresence> presence;
    // Parameters of the matched route pattern, percent-encoded as in the path.
    std::vector<std::pair<std::string, std::string>> params;
    Extensions ext;

    // Raw value of a path parameter, or nullptr.
    const std::string* param(std::string_view name) const;
};

}  // namespace tessaro::http
