// Request heads and bodies off the wire, as the server reads them: the bytes go to the parser in
// pieces, each head fills a Request, the body is read to the route's limit, and keep-alive requests
// follow one another in the same bytes. Every request then passes the whole route table with
// handlers that read the body as JSON and the query and path parameters, and every answer must be
// one the server can send.
//
// Input: one byte choosing the size of the pieces, then the bytes a client sends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>

#include "core/http/readers.hpp"
#include "core/http/router.hpp"
#include "core/http/server.hpp"
#include "core/http/wire.hpp"
#include "core/text.hpp"
#include "fuzz/fuzz_check.hpp"

namespace tessaro::fuzz {
namespace {

namespace bhttp = boost::beast::http;


struct Row {
    http::Method method;
    const char* path;
    std::optional<std::size_t> body_limit;
};

const Row kTable[] = {
#include "app/route_table.inc"
};

struct Paging {
    std::optional<std::int64_t> page;
    std::optional<std::string> q;
    TESSARO_FIELDS(Paging, page, q)
};

http::Response read_everything(http::Request& req) {
    for (const auto& [name, raw] : req.params)
        if (auto p = http::path_param<std::int64_t>(req, name); !p) return to_response(std::move(p).error());
    if (auto q = http::read_query<Paging>(req); !q) return to_response(std::move(q).error());
    if (req.method == http::Method::Get || req.method == http::Method::Head) return http::empty_response(204);
    if (auto body = http::read_json<Json>(req); !body) return to_response(std::move(body).error());
    return http::json_text_response(200, "{}");
}

const http::Application& table_app() {
    static const http::Application app = [] {
        http::Router r;
        for (const auto& row : kTable) r.add(row.method, row.path, read_everything, row.body_limit);
        return http::Application(std::move(r), {});
    }();
    return app;
}

void check_answer(const http::Request& req, const http::Response& res) {
    require(res.status >= 200 && res.status < 500, "every answer is a success or a refusal");
    if (res.status >= 400 && !res.body.empty()) require_well_formed_refusal(res);
    require(!req.body_too_large || req.body.empty(), "a body over the limit is never handed on");
    require(req.body.size() <= req.body_limit, "a body never passes the route's limit");
}

// Feeds the parser from `wire`, `piece` bytes at a time, through a buffer bounded as the server's
// is, until `done`. Gives need_more when the bytes ran out, or the parser's refusal.
template <class Done>
boost::beast::error_code parse_until(http::wire::RequestParser& parser, boost::beast::flat_buffer& buffer,
                                     std::string_view& wire, std::size_t piece, Done done) {
    while (!done()) {
        if (buffer.size() > 0) {
            boost::beast::error_code ec;
            std::size_t used = parser.put(buffer.data(), ec);
            buffer.consume(used);
            if (ec && ec != bhttp::error::need_more) return ec;
            if (done()) break;
            if (!ec && used > 0) continue;
        }
        if (wire.empty()) return bhttp::error::need_more;
        std::size_t n = std::min({piece, wire.size(), buffer.max_size() - buffer.size()});
        if (n == 0) return bhttp::error::buffer_overflow;
        auto space = buffer.prepare(n);
        std::memcpy(space.data(), wire.data(), n);
        buffer.commit(n);
        wire.remove_prefix(n);
    }
    return {};
}

}  // namespace
}  // namespace tessaro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaro;
    if (size == 0) return 0;
    const http::ServerOptions options;
    std::size_t piece = 1 + data[0] % 97;
    std::string_view wire(reinterpret_cast<const char*>(data + 1), size - 1);
    boost::beast::flat_buffer buffer(options.header_limit + 64 * 1024);

    for (int requests = 0; requests < 16; ++requests) {
        http::wire::RequestParser parser;
        http::wire::prepare_parser(parser, options.header_limit);
        if (fuzz::parse_until(parser, buffer, wire, piece, [&] { return parser.is_header_done(); })) return 0;

        http::Request req;
        http::wire::fill_request_head(parser, req);
        fuzz::require(!req.method_text.empty(), "a parsed head has a method");
        fuzz::require(!req.target.empty(), "a parsed head has a target");
        req.body_limit = fuzz::table_app().body_limit(req.method, req.path);
        bool keep_alive = parser.get().keep_alive();
        // Framing the server refuses: answered at once, and the connection closes.
        if (auto status = http::wire::framing_refusal(parser)) {
            fuzz::require(*status == 400 || *status == 501, "framing is refused with 400 or 501");
            return 0;
        }
        if (http::wire::announces_body_over(parser, req.body_limit)) {
            req.body_too_large = true;
            keep_alive = false;
        } else if (!parser.is_done()) {
            parser.body_limit(req.body_limit);
            auto ec = fuzz::parse_until(parser, buffer, wire, piece, [&] { return parser.is_done(); });
            if (ec == fuzz::bhttp::error::body_limit) {
                req.body_too_large = true;
                keep_alive = false;
            } else if (ec) {
                return 0;  // the client stopped sending, or sent a body the parser refuses: closed
            }
        }
        if (!req.body_too_large) {
            req.body = std::move(parser.get().body());
            if (auto length = parser.content_length())
                fuzz::require(req.body.size() == *length, "a whole body has the announced length");
        }

        http::Response res = fuzz::table_app().handle(req);
        fuzz::check_answer(req, res);
        if (!keep_alive) return 0;
    }
    return 0;
}
