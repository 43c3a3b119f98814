/*
 * Walks a form body held in memory and hands out its parts one after another, keeping just a
 * position between calls. `open` takes the boundary from the Content-Type header; a call to `next`
 * then starts at the delimiter line where the call before stopped, reads the part's headers and
 * searches for the delimiter that ends its content. Progress and the first error live in the form
 * object, so parts come in body order and cannot be read again. The form and its parts point into
 * the request's body, so the request must outlive them.
 */
#include "core/http/multipart.hpp"

#include "core/text.hpp"

namespace tessaro::http {

namespace {

constexpr std::size_t kMaxBoundary = 70;         // RFC 2046
constexpr std::size_t kMaxPartHeaders = 16384;   // the header block of one part

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The value of parameter `name` in a header value such as `form-data; name="file"; filename="a.xlsx"`.
std::optional<std::string_view> header_parameter(std::string_view value, std::string_view name) {
    auto blank = [&](std::size_t k) { return k < value.size() && (value[k] == ' ' || value[k] == '\t'); };
    // Whatever precedes the first semicolon (`form-data`, or the media type) is skipped. In the
    // example above `i` moves from 9 to 11, `eq` is 15 and the key is `name`.
    std::size_t i = value.find(';');
    while (i != std::string_view::npos) {
        ++i;
        while (blank(i)) ++i;
        std::size_t eq = value.find_first_of("=;", i);
        if (eq == std::string_view::npos) return std::nullopt;
        // Leaving `i` on this semicolon lets the loop step over it to the next parameter.
        if (value[eq] == ';') {  // a parameter without a value
            i = eq;
            continue;
        }
        std::string_view key = trim_blanks(value.substr(i, eq - i));
        std::size_t j = eq + 1;
        while (blank(j)) ++j;
        std::string_view v;
        // Inside quotes a semicolon is part of the value: `filename="a;b.txt"` gives `a;b.txt`.
        if (j < value.size() && value[j] == '"') {
            std::size_t close = value.find('"', j + 1);
            if (close == std::string_view::npos) return std::nullopt;
            v = value.substr(j + 1, close - j - 1);
            j = close + 1;
        } else {
            std::size_t semi = value.find(';', j);
            v = trim_blanks(value.substr(j, semi == std::string_view::npos ? std::string_view::npos : semi - j));
            j = semi == std::string_view::npos ? value.size() : semi;
        }
        // Only the key is lowered, so callers must pass `name` in lower case.
        if (text::to_lower_ascii(key) == name) return v;
        i = value.find(';', j);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
    std::string_view mime = trim_blanks(content_type.substr(0, content_type.find(';')));
    if (text::to_lower_ascii(mime) != "multipart/form-data") return std::nullopt;
    auto boundary = header_parameter(content_type, "boundary");
    if (!boundary || boundary->empty() || boundary->size() > kMaxBoundary) return std::nullopt;
    // Printable ASCII only, which keeps CR and LF out of the delimiter that is searched for later.
    for (unsigned char c : *boundary)
        if (c < 0x20 || c > 0x7E) return std::nullopt;
    return std::string(*boundary);
}

Result<MultipartForm> MultipartForm::open(const Request& req) {
    const std::string* ct = req.headers.find("content-type");
    auto boundary = ct ? multipart_boundary(*ct) : std::nullopt;
    if (!boundary) return std::unexpected(text_response(400, std::string(kInvalidBoundary)));
    // A body over the limit still opens; the first `next` then reports Incomplete.
    return MultipartForm(req.body, std::move(*boundary), req.body_too_large);
}

std::expected<std::optional<FormPart>, FormError> MultipartForm::next() {
    // Remembering the error keeps a later call from going on at a position that the failed read
    // left behind.
    if (failed_) return std::unexpected(*failed_);
    auto part = read_next();
    if (!part) failed_ = part.error();
    return part;
}

std::expected<std::optional<FormPart>, FormError> MultipartForm::read_next() {
    if (cut_off_) return std::unexpected(FormError::Incomplete);
    // Bytes after the closing delimiter are never looked at.
    if (finished_) return std::optional<FormPart>();
    if (!started_) {
        // The first delimiter opens the body or follows a preamble on a line of its own.
        started_ = true;
        if (body_.starts_with(delimiter_)) {
            pos_ = 0;
        } else {
            // The line break is part of the search, so delimiter text in the middle of a preamble
            // line does not count. Adding 2 puts `pos_` on the delimiter itself, as after every
            // part.
            std::size_t at = body_.find("\r\n" + delimiter_);
            if (at == std::string_view::npos) return std::unexpected(FormError::Malformed);
            pos_ = at + 2;
        }
    }
    // `pos_` is at a matched delimiter here, so `p` is at most the body's size and `substr` cannot
    // throw.
    std::size_t p = pos_ + delimiter_.size();
    if (body_.substr(p, 2) == "--") {
        finished_ = true;
        return std::optional<FormPart>();
    }
    while (p < body_.size() && (body_[p] == ' ' || body_[p] == '\t')) ++p;  // transport padding
    if (body_.substr(p, 2) != "\r\n") return std::unexpected(FormError::Malformed);
    p += 2;

    std::size_t content_start;
    std::string_view header_block;
    // Tested first because such a part has a single line break before its content; the search
    // below would run on into the content for a double one.
    if (body_.substr(p, 2) == "\r\n") {  // a part without headers
        content_start = p + 2;
    } else {
        std::size_t headers_end = body_.find("\r\n\r\n", p);
        if (headers_end == std::string_view::npos || headers_end - p > kMaxPartHeaders)
            return std::unexpected(FormError::Malformed);
        header_block = body_.substr(p, headers_end - p);
        content_start = headers_end + 4;
    }

    FormPart part;
    while (!header_block.empty()) {
        std::size_t eol = header_block.find("\r\n");
        std::string_view line = header_block.substr(0, eol);
        // The block excludes its final line break, so the last line finds no `eol` and empties the
        // block, ending the loop.
        header_block = eol == std::string_view::npos ? std::string_view() : header_block.substr(eol + 2);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return std::unexpected(FormError::Malformed);
        std::string name = text::to_lower_ascii(trim_blanks(line.substr(0, colon)));
        std::string_view value = trim_blanks(line.substr(colon + 1));
        if (name == "content-disposition") {
            part.name = header_parameter(value, "name").value_or("");
            part.filename = header_parameter(value, "filename");
        } else if (name == "content-type") {
            part.content_type = value;
        }
    }

    // An empty part matches right at `content_start` and gets empty data.
    std::size_t end = body_.find("\r\n" + delimiter_, content_start);
    if (end == std::string_view::npos) return std::unexpected(FormError::Incomplete);
    part.data = body_.substr(content_start, end - content_start);
    // One delimiter ends this part and opens the next, so it is left for the following call to
    // read.
    pos_ = end + 2;
    return std::optional<FormPart>(part);
}

}  // namespace tessaro::http
