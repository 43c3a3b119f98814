#pragma once
// The project's own view of one HTTP answer. The body is either held in memory or produced piece by
// piece by a BodySource, for downloads whose length is not known in advance or that are too large to
// hold.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/http/headers.hpp"

namespace tessaro::http {

class BodySource {
public:
    virtual ~BodySource() = default;
    // The total length when known in advance; answers without one are sent chunked.
    virtual std::optional<std::uint64_t> length() const { return std::nullopt; }
    // Fills `out` with the next bytes and returns how many; 0 means the end. nullopt means the body
    // cannot be completed: the connection is closed so the client sees a truncated answer.
    virtual std::optional<std::size_t> read(std::span<char> out) = 0;
};

struct Response {
    std::uint16_t status = 200;
    Headers headers;
    std::string body;
    std::shared_ptr<BodySource> stream;  // when set, `body` is unused
};

inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";

// An answer with an empty body.
Response empty_response(std::uint16_t status);
// A plain-text answer, as the request readers give.
Response text_response(std::uint16_t status, std::string text);
// A JSON answer with a body that is already serialised.
Response json_text_response(std::uint16_t status, std::string json);

}  // namespace tessaro::http
