/*
 * Turns error values into HTTP answers: the two API error kinds become JSON objects under their
 * own status, while a database failure is first reduced to a fixed ApiError, so its cause stays
 * out of the answer.
 */
#include "core/errors.hpp"

#include <cstdio>
#include <string>

#include "core/json.hpp"

namespace tessaro {

http::Response api_error_response(const ApiError& e) {
    return http::json_text_response(e.status, dump_json(nlohmann::json{{"error", e.message}}));
}

http::Response coded_api_error_response(const CodedApiError& e) {
    return http::json_text_response(e.status,
                                    dump_json(nlohmann::json{{"code", e.code}, {"error", e.message}}));
}

ApiError map_db_error(const db::DbError& e) {
    std::string line = "Database operation failed: " + e.message + "\n";
    // One call for the whole line, since stdio locks the stream per call and lines from concurrent
    // threads must not mix.
    std::fwrite(line.data(), 1, line.size(), stderr);
    return ApiError{500, kDbFailureMessage};
}

http::Response to_response(Failure f) {
    struct Visitor {
        http::Response operator()(const ApiError& e) { return api_error_response(e); }
        http::Response operator()(const CodedApiError& e) { return coded_api_error_response(e); }
        // Moves the finished answer out of to_response's by-value parameter, which must stay
        // non-const for this overload to bind.
        http::Response operator()(http::Response& r) { return std::move(r); }
    };
    return std::visit(Visitor{}, f.value);
}

}  // namespace tessaro
