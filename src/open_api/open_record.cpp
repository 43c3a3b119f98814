/*
 * Turns a record reader's failure into a plain-text answer, with the malformed flag choosing 400
 * over 422.
 */
#include "open_api/open_record.hpp"

namespace tessaro::open_api {

http::Response record_refusal(const RecordError& err) {
    if (err.malformed) return http::text_response(400, "Failed to parse the request body as JSON: " + err.at.text());
    return http::text_response(422, "Failed to deserialize the JSON body into the target type: " + err.at.text());
}

}  // namespace tessaro::open_api
