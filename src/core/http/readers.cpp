/*
 * Turns the raw parts of a request into checked values: a JSON tree, query pairs, path text,
 * booleans and floating-point numbers. For a JSON body the parser sends events to a handler that
 * builds the tree, and the handler stops the parse by returning false after noting a status and a
 * reason, which become the plain-text answer. Query strings are split first and decoded
 * afterwards. The text parsers report failure through a bool and an error text, leaving the choice
 * of answer to the caller.
 */
#include "core/http/readers.hpp"

#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "core/text.hpp"

namespace tessaro::http {

namespace {

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Builds the document itself so that it can refuse a key given twice in one object (which a plain
// parse would silently collapse) and stop at a nesting depth that no request record needs.
class BodySax {
public:
    // Holds a partial tree after a refusal, so it may be used only when the parse succeeded and
    // `failure_status` is still 0.
    Json root;
    std::uint16_t failure_status = 0;
    std::string failure;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(std::int64_t v) { return put(Json(v)); }
    bool number_unsigned(std::uint64_t v) { return put(Json(v)); }
    bool number_float(double v, const std::string&) {
        if (!std::isfinite(v)) return fail(400, "number out of range");
        return put(Json(v));
    }
    bool string(std::string& v) {
        if (v.find('\0') != std::string::npos) return fail(400, nul_refusal(where_next()));
        return put(Json(std::move(v)));
    }
    bool binary(Json::binary_t&) { return fail(400, "unexpected binary value"); }

    bool start_object(std::size_t) {
        if (!open(Json::object())) return false;
        // One key set per open object, so sibling objects may use the same keys. Arrays add none,
        // which is why `end_array` pops only `stack_`.
        keys_.emplace_back();
        return true;
    }
    bool key(std::string& k) {
        // A refused key has no place of its own yet, so the message names the object around it.
        if (k.find('\0') != std::string::npos) return fail(400, nul_refusal(where_open()));
        // The set takes a copy, so `k` is still whole for the message and for the move below.
        if (!keys_.back().insert(k).second) return fail(422, "duplicate field `" + k + "`");
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() {
        keys_.pop_back();
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        std::string what = ex.what();
        // Drops the library's prefix: `[json.exception.parse_error.101] parse error at ...`
        // becomes `parse error at ...`.
        if (auto pos = what.find("] "); what.starts_with("[json.exception") && pos != std::string::npos)
            what = what.substr(pos + 2);
        // The parser's detail quotes the bytes it stopped at, which need not be UTF-8.
        return fail(400, text::make_valid_utf8(what));
    }

private:
    // The open containers, outermost first, as pointers into `root`. They stay valid because only
    // the innermost container grows, and none of its own children is on the stack at that time.
    std::vector<Json*> stack_;
    std::vector<std::unordered_set<std::string>> keys_;
    std::string pending_key_;

    // Where the innermost open container sits ("items[1]"), found only when a refusal needs it: each
    // container is the last one put into the container around it.
    json_decode::DecodeError where_open() const {
        json_decode::DecodeError at;
        // Goes from the innermost container outwards and stops before level 0, since the root has
        // no place in a parent. With root, `items` and its second element open, level 2 gives
        // index 1 and level 1 gives the field `items`.
        for (std::size_t level = stack_.size(); level-- > 1;) {
            const Json& parent = *stack_[level - 1];
            if (parent.is_array()) {
                at.nest_in_index(parent.size() - 1);
                continue;
            }
            // The key is found by address: `pending_key_` may have been overwritten by keys
            // further in.
            for (auto it = parent.begin(); it != parent.end(); ++it)
                if (&*it == stack_[level]) {
                    at.nest_in_field(it.key());
                    break;
                }
        }
        return at;
    }
    // Where the value about to be put will sit.
    json_decode::DecodeError where_next() const {
        json_decode::DecodeError at = where_open();
        if (stack_.empty()) return at;
        json_decode::DecodeError inner;
        // The element is not in the array yet, so the current size is its index.
        if (stack_.back()->is_array())
            inner.nest_in_index(stack_.back()->size());
        else
            inner.nest_in_field(pending_key_);
        // An index joins directly and a field with a dot: `items` and `[2]` give `items[2]`,
        // `items[1]` and `name` give `items[1].name`.
        if (!at.path.empty())
            inner.path = at.path + (!inner.path.empty() && inner.path.front() == '[' ? "" : ".") + inner.path;
        return inner;
    }
    static std::string nul_refusal(const json_decode::DecodeError& at) {
        json_decode::DecodeError e = at;
        e.message = std::string(kNulRefusal);
        return e.text();
    }

    bool fail(std::uint16_t status, std::string message) {
        // The first refusal is kept; the false returned here makes the parser stop.
        if (failure_status == 0) {
            failure_status = status;
            failure = std::move(message);
        }
        return false;
    }
    // Returns the address where the value now sits, which `open` needs for the stack. The first
    // value becomes the root.
    Json* insert(Json v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Json& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        // `key` has already refused repeats, so this makes a new slot and never overwrites a
        // value.
        Json& slot = top[pending_key_];
        slot = std::move(v);
        return &slot;
    }
    bool put(Json v) {
        insert(std::move(v));
        return true;
    }
    bool open(Json container) {
        // Checked before the container is put: 128 may be open at once, and the 129th is refused.
        if (stack_.size() >= kMaxJsonDepth) return fail(400, "recursion limit exceeded");
        stack_.push_back(insert(std::move(container)));
        return true;
    }
};

}  // namespace

bool has_json_content_type(const Request& req) {
    const std::string* ct = req.headers.find("content-type");
    if (!ct) return false;
    // For `application/problem+json; charset=utf-8` the parameters are cut off here, and the
    // subtype `problem+json` passes by its ending.
    std::string_view mime = trim_ascii(std::string_view(*ct).substr(0, ct->find(';')));
    auto slash = mime.find('/');
    if (slash == std::string_view::npos) return false;
    std::string type = text::to_lower_ascii(trim_ascii(mime.substr(0, slash)));
    std::string subtype = text::to_lower_ascii(trim_ascii(mime.substr(slash + 1)));
    return type == "application" && (subtype == "json" || subtype.ends_with("+json"));
}

Response body_too_large_response() {
    return text_response(413, "Failed to buffer the request body: length limit exceeded");
}

Result<std::string_view> read_raw_body(const Request& req) {
    if (req.body_too_large) return std::unexpected(body_too_large_response());
    // A view into the request, valid only as long as the request's body is.
    return std::string_view(req.body);
}

Result<Json> parse_json_body_text(std::string_view text) {
    static constexpr std::string_view kParseFailure = "Failed to parse the request body as JSON: ";
    if (trim_ascii(text).find_first_not_of("\r\n") == std::string_view::npos)
        return std::unexpected(text_response(
            400, std::string(kParseFailure) + "EOF while parsing a value at line 1 column " +
                     std::to_string(text.size())));
    BodySax sax;
    // The last argument makes the parser refuse anything but whitespace after the first value.
    bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
    if (!ok || sax.failure_status != 0) {
        // Only a repeated key sets 422: the text is valid JSON but does not fit a record. Other
        // refusals are answered with 400.
        if (sax.failure_status == 422)
            return std::unexpected(
                text_response(422, "Failed to deserialize the JSON body into the target type: " + sax.failure));
        return std::unexpected(
            text_response(400, std::string(kParseFailure) + (sax.failure.empty() ? "invalid JSON" : sax.failure)));
    }
    return std::move(sax.root);
}

std::string decode_query_component(std::string_view s) { return text::make_valid_utf8(text::percent_decode(s, true)); }

std::string decode_path_component(std::string_view s, bool* valid_utf8) {
    std::string raw = text::percent_decode(s, false);
    bool valid = text::is_valid_utf8(raw);
    // Lets the caller tell repaired text from text that was valid; `path_param` refuses the
    // former.
    if (valid_utf8) *valid_utf8 = valid;
    return valid ? raw : text::make_valid_utf8(raw);
}

// Splitting before decoding keeps an escaped `&` or `=` inside its value: `a=1&&b&c=x%26y` gives
// (a, 1), (b, empty) and (c, x&y). Repeated keys are all kept, and `read_query` refuses them for
// the fields it knows.
std::vector<std::pair<std::string, std::string>> parse_query_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (part.empty()) continue;
        // Only the first `=` separates, so `a=b=c` has the value `b=c`.
        auto eq = part.find('=');
        std::string_view key = part.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
        pairs.emplace_back(decode_query_component(key), decode_query_component(value));
    }
    return pairs;
}

namespace text_parse {

bool parse_bool(std::string_view s, bool& out, std::string& err) {
    if (s == "true") {
        out = true;
        return true;
    }
    if (s == "false") {
        out = false;
        return true;
    }
    err = "provided string was not `true` or `false`";
    return false;
}

bool parse_double(std::string_view s, double& out, std::string& err) {
    std::string buffer(s);
    // `strtod` would also take leading blanks, `inf`, `nan` and hexadecimal; the character check
    // rules these out first.
    bool plain = !buffer.empty();
    for (char c : buffer)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) plain = false;
    char* end = nullptr;
    double v = plain ? std::strtod(buffer.c_str(), &end) : 0;
    // The end pointer catches text that was read only in part, such as `1-2`, and the finite check
    // catches overflow, such as `1e999`. `out` is written only on success.
    if (!plain || end != buffer.c_str() + buffer.size() || !std::isfinite(v)) {
        err = "invalid float literal";
        return false;
    }
    out = v;
    return true;
}

}  // namespace text_parse

}  // namespace tessaro::http

namespace tessaro::json_decode {

// Words a value for an error message, with scalars shown and containers only named, so a large
// body is not echoed back.
std::string describe(const Json& j) {
    switch (j.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (j.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + j.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + j.dump() + "`";
        case Json::value_t::string: {
            std::string shown = j.get_ref<const std::string&>();
            // The cut at 64 bytes may split a multi-byte character, so the piece is repaired
            // before the dots are added.
            if (shown.size() > 64) shown = text::make_valid_utf8(shown.substr(0, 64)) + "...";
            // Dumping as JSON adds the quotes and escapes; the `replace` handler keeps `dump` from
            // throwing on bytes that are not UTF-8.
            return "string " + Json(shown).dump(-1, ' ', false, Json::error_handler_t::replace);
        }
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

}  // namespace tessaro::json_decode
