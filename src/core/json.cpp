/*
 * Writes a Json value as compact text, alone or as an HTTP answer's body.
 */
#include "core/json.hpp"

namespace tessaro {

std::string dump_json(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

http::Response json_response(const Json& j, std::uint16_t status) {
    return http::json_text_response(status, dump_json(j));
}

}  // namespace tessaro
