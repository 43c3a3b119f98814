// The compression layer in front of real answers over loopback: what is compressed, what passes
// untouched, and a streamed body of unknown length too large to buffer.
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>

#include "core/gzip_layer.hpp"
#include "support/inprocess_server.hpp"

namespace tessaro {
namespace {

using testing::HttpResult;

// Runs the gzip layer as the only layer of a loopback server whose routes differ in content type,
// size, status, headers or body source. A test asks for a route with a chosen Accept-Encoding and
// looks at the headers and bytes that arrive. A compressed body is unpacked again and compared
// with a freshly built original, which works because the body builders give the same bytes for the
// same size. Bodies come either as a whole string or from a source read in pieces, and the layer
// has to handle both.
std::string gunzip(const std::string& in) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // format.
    inflateInit2(&zs, 15 + 16);
    // The whole output has to fit at once, since inflate is called a single time; 32 MiB is far
    // above the 100000 bytes of the largest body unpacked here.
    std::string out(32 * 1024 * 1024, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    // A truncated or damaged stream does not reach Z_STREAM_END; the marker then fails the
    // comparison instead of passing on a partial text.
    return rc == Z_STREAM_END ? out : "<broken>";
}

// Repeated rows compress well, and the same n yields the same text, so a test can rebuild the body
// it expects.
std::string json_body(std::size_t n) {
    std::string s = "[";
    while (s.size() + 30 < n) s += "{\"name\":\"abcdef\"},";
    s += "{\"x\":" + std::string(n - s.size() - 6, '1') + "}]";
    return s;
}

// Bytes without redundancy: their gzip form is larger than they are.
std::string random_text(std::size_t n) {
    // The fixed seed gives the same bytes on each call, so a test can compare the answer with the
    // result of a second call.
    std::mt19937 rng(7);
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(rng() % 256);
    return s;
}

// A body produced piece by piece, without a known length.
class Chunks : public http::BodySource {
public:
    explicit Chunks(std::size_t total) : left_(total) {}
    // Hands out as much as fits and counts down; once nothing is left it returns 0, which ends the
    // body. A source is used up by one answer, so the routes build a new one per request.
    std::optional<std::size_t> read(std::span<char> out) override {
        std::size_t n = std::min(out.size(), left_);
        std::fill_n(out.data(), n, 'z');
        left_ -= n;
        return n;
    }

private:
    std::size_t left_;
};

class BrokenStream : public http::BodySource {
public:
    // An empty optional reports a failed read, unlike 0, which means the end.
    std::optional<std::size_t> read(std::span<char>) override { return std::nullopt; }
};

class GzipLayer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        http::Router r;
        auto typed = [](std::string type, std::string body) {
            return [type, body](http::Request&) {
                http::Response res;
                res.headers.set("content-type", type);
                res.body = body;
                return res;
            };
        };
        r.add(http::Method::Get, "/json4000", typed("application/json", json_body(4000)));
        r.add(http::Method::Get, "/json1500", typed("application/json", json_body(1500)));
        r.add(http::Method::Get, "/html", typed("text/html; charset=utf-8", std::string(3000, 'h')));
        r.add(http::Method::Get, "/js", typed("application/javascript", std::string(3000, 'j')));
        r.add(http::Method::Get, "/png", typed("image/png", std::string(3000, 'p')));
        r.add(http::Method::Get, "/svg", typed("image/svg+xml", std::string(3000, '<')));
        r.add(http::Method::Get, "/events", typed("text/event-stream", std::string(3000, 'e')));
        r.add(http::Method::Get, "/random", typed("text/plain", random_text(2100)));
        r.add(http::Method::Get, "/error", [](http::Request&) {
            http::Response res = http::json_text_response(500, json_body(5000));
            return res;
        });
        r.add(http::Method::Get, "/encoded", [](http::Request&) {
            http::Response res = http::json_text_response(200, json_body(4000));
            // A coding is already named here, even if it changes nothing, and the layer must not
            // replace it with its own.
            res.headers.set("content-encoding", "identity");
            return res;
        });
        r.add(http::Method::Get, "/partial", [](http::Request&) {
            http::Response res = http::json_text_response(206, json_body(4000));
            // A content range counts bytes of the uncompressed body, so compressing this part
            // would make its numbers wrong.
            res.headers.set("content-range", "bytes 0-3999/8000");
            return res;
        });
        r.add(http::Method::Get, "/announced", [](http::Request&) {
            http::Response res;
            res.headers.set("content-type", "application/json");
            // One byte more than 16 MiB (16777216 + 1), the same number that the source produces.
            res.headers.set("content-length", "+16777217");
            res.stream = std::make_shared<Chunks>(16777217);
            return res;
        });
        r.add(http::Method::Get, "/stream", [](http::Request&) {
            http::Response res;
            res.headers.set("content-type", "text/plain");
            res.stream = std::make_shared<Chunks>(17 * 1024 * 1024);
            return res;
        });
        r.add(http::Method::Get, "/small-stream", [](http::Request&) {
            http::Response res;
            res.headers.set("content-type", "text/plain");
            res.stream = std::make_shared<Chunks>(100000);
            return res;
        });
        r.add(http::Method::Get, "/broken-stream", [](http::Request&) {
            http::Response res;
            res.headers.set("content-type", "text/plain");
            res.headers.set("x-kept", "1");
            res.stream = std::make_shared<BrokenStream>();
            return res;
        });
        server_ = new testing::InProcessServer(http::Application(std::move(r), {gzip_layer}));
    }
    static void TearDownTestSuite() { delete server_; }
    // A null accept leaves the header out, while an empty string sends it without a value; the
    // tests use both.
    static HttpResult get(const std::string& path, const char* accept = "gzip") {
        testing::HeaderList h;
        if (accept) h.emplace_back("Accept-Encoding", accept);
        return server_->client().get(path, h);
    }
    static inline testing::InProcessServer* server_ = nullptr;
};

TEST_F(GzipLayer, CompressesTextOfAUsefulSize) {
    auto r = get("/json4000");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-encoding"), "gzip");
    EXPECT_EQ(r.header("vary"), "Accept-Encoding");
    EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
    EXPECT_LT(r.body.size(), 4000u);
    EXPECT_TRUE(gunzip(r.body) == json_body(4000));

    for (const char* path : {"/html", "/svg", "/error"}) EXPECT_EQ(get(path).header("content-encoding"), "gzip") << path;
    EXPECT_EQ(get("/error").status, 500);
    EXPECT_TRUE(gunzip(get("/small-stream").body) == std::string(100000, 'z'));
}

TEST_F(GzipLayer, LeavesOtherAnswersUntouched) {
    // The script, PNG and event answers are as long as the compressed HTML one, 3000 bytes, so
    // their type decides and not their size. Vary has to be missing as well.
    for (const char* path : {"/json1500", "/js", "/png", "/events", "/encoded", "/partial"}) {
        auto r = get(path);
        EXPECT_NE(r.header("content-encoding"), "gzip") << path;
        EXPECT_FALSE(r.has_header("vary")) << path;
    }
    auto random = get("/random");
    EXPECT_FALSE(random.has_header("content-encoding"));
    EXPECT_FALSE(random.has_header("vary"));
    EXPECT_TRUE(random.body == random_text(2100));
    EXPECT_EQ(get("/encoded").header("content-encoding"), "identity");
}

TEST_F(GzipLayer, OnlyTheGzipTokenItselfCounts) {
    // The name is compared without regard to case, and a weight after it is not judged, so
    // gzip;q=0 counts. A space between the name and the semicolon prevents the match, and neither
    // * nor x-gzip stands in for gzip.
    const std::pair<const char*, bool> cases[] = {
        {"gzip", true},          {"GZIP", true},     {"br, gzip;q=0", true}, {" deflate ,  gzip ;q=1", false},
        {"gzip ; q=1", false},   {"*", false},       {"x-gzip", false},      {"gzip;q=1.0, br", true},
        {"deflate", false},      {"", false},
    };
    for (auto [accept, compressed] : cases)
        EXPECT_EQ(get("/json4000", accept).header("content-encoding") == "gzip", compressed) << accept;
    EXPECT_FALSE(get("/json4000", nullptr).has_header("content-encoding"));
}

TEST_F(GzipLayer, LargeBodiesPassWholeAndUncompressed) {
    auto announced = get("/announced");
    EXPECT_EQ(announced.status, 200);
    EXPECT_FALSE(announced.has_header("content-encoding"));
    EXPECT_EQ(announced.body.size(), 16777217u);

    // Without an announced length the layer finds out only while reading; what it read goes first.
    auto streamed = get("/stream");
    EXPECT_EQ(streamed.status, 200);
    EXPECT_FALSE(streamed.has_header("content-encoding"));
    EXPECT_EQ(streamed.body.size(), 17u * 1024 * 1024);
    // Chunks writes nothing but z, so another byte here would mean damage, for instance where the
    // part already read meets the rest.
    EXPECT_EQ(streamed.body.find_first_not_of('z'), std::string::npos);
    EXPECT_EQ(get("/stream", nullptr).body.size(), 17u * 1024 * 1024);
}

TEST_F(GzipLayer, ABodyThatCannotBeReadBecomesAnEmpty413) {
    auto r = get("/broken-stream");
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("x-kept"), "1");
}

}  // namespace
}  // namespace tessaro
