/*
 * Builds in-memory answers; the text and JSON forms differ only in the content type they set, and
 * the empty form sets no header.
 */
#include "core/http/response.hpp"

namespace tessaro::http {

Response empty_response(std::uint16_t status) {
    Response r;
    r.status = status;
    return r;
}

Response text_response(std::uint16_t status, std::string text) {
    Response r;
    r.status = status;
    r.headers.set("content-type", std::string(kTextType));
    r.body = std::move(text);
    return r;
}

// Nothing checks that the text is valid JSON.
Response json_text_response(std::uint16_t status, std::string json) {
    Response r;
    r.status = status;
    r.headers.set("content-type", std::string(kJsonType));
    r.body = std::move(json);
    return r;
}

}  // namespace tessaro::http
