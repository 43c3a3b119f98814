#pragma once
// Reading a "multipart/form-data" request body part by part. The body is already in memory; every
// part is handed out as a view into it, so an upload is never copied by the reader.
//
//     TRY(auto form, MultipartForm::open(req));   // plain-text 400 without a usable boundary
//     auto part = form.next();                     // FormError, none after the last part, or a part

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/http/request.hpp"

namespace tessaro::http {

inline constexpr std::string_view kInvalidBoundary = "Invalid `boundary` for `multipart/form-data` request";

struct FormPart {
    std::string_view name;          // the Content-Disposition field name, "" when none
    std::optional<std::string_view> filename;
    std::string_view content_type;  // "" when none
    std::string_view data;          // a view into the request body
};

enum class FormError {
    Malformed,   // the next part could not be reached: no delimiter line, or broken part headers
    Incomplete,  // a part's content does not end with a delimiter (a cut-off or over-long body)
};

class MultipartForm {
public:
    // The body's boundary from a Content-Type of multipart/form-data; without one, the plain-text
    // answer 400 "Invalid `boundary` for `multipart/form-data` request".
    static Result<MultipartForm> open(const Request& req);

    // The next part, or none after the closing delimiter. A refusal is final: every later call gives it
    // again.
    std::expected<std::optional<FormPart>, FormError> next();

private:
    MultipartForm(std::string_view body, std::string boundary, bool cut_off)
        : body_(body), delimiter_("--" + boundary), cut_off_(cut_off) {}
    std::string_view body_;
    std::string delimiter_;
    bool cut_off_;               // the body went past the route's limit and was not kept
    std::size_t pos_ = 0;        // where the next delimiter line starts
    bool started_ = false;
    bool finished_ = false;
    std::optional<FormError> failed_;

    std::expected<std::optional<FormPart>, FormError> read_next();
};

// The boundary parameter of a multipart/form-data content type (quotes removed), or none.
std::optional<std::string> multipart_boundary(std::string_view content_type);

}  // namespace tessaro::http
