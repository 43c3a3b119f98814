#include "core/gzip_layer.hpp"

#include <zlib.h>

#include <vector>

#include "core/text.hpp"

namespace tessaro {

namespace {

bool compressible_type(const http::Headers& headers) {
    auto type = http::usable_header(headers, "content-type");
    if (!type) return false;
    std::string_view t = *type;
    return t.starts_with("application/json") || (t.starts_with("text/") && !t.starts_with("text/event-stream")) ||
           t.starts_with("image/svg+xml");
}

// A declared length that is a plain decimal number (an optional "+" allowed) outside the compressed
// range; any other text counts as no declared length.
bool declared_length_out_of_range(const http::Headers& headers) {
    const std::string* value = headers.find("content-length");
    if (!value) return false;
    std::string_view v = *value;
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos) return false;
    std::uint64_t n = 0;
    for (char c : v) {
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        if (n > kGzipMaxBytes) return true;
    }
    return n < kGzipMinBytes;
}

// Replays the bytes already read from a stream, then goes on with the rest of it.
class ReplayedSource : public http::BodySource {
public:
    ReplayedSource(std::string head, std::shared_ptr<http::BodySource> rest)
        : head_(std::move(head)), rest_(std::move(rest)) {}
    std::optional<std::size_t> read(std::span<char> out) override {
        if (offset_ < head_.size()) {
            std::size_t n = std::min(out.size(), head_.size() - offset_);
            std::copy_n(head_.data() + offset_, n, out.data());
            offset_ += n;
            return n;
        }
        return rest_->read(out);
    }

private:
    std::string head_;
    std::size_t offset_ = 0;
    std::shared_ptr<http::BodySource> rest_;
};

enum class Collected { Whole, TooLarge, Failed };

// Reads a stream to its end, at most kGzipMaxBytes.
Collected collect(http::BodySource& source, std::string& out) {
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        auto n = source.read(std::span<char>(chunk.data(), chunk.size()));
        if (!n) return Collected::Failed;
        if (*n == 0) return Collected::Whole;
        out.append(chunk.data(), *n);
        if (out.size() > kGzipMaxBytes) return Collected::TooLarge;
    }
}

}  // namespace

bool accepts_gzip(const http::Headers& headers) {
    auto value = http::usable_header(headers, "accept-encoding");
    if (!value) return false;
    std::string_view rest = *value;
    while (true) {
        auto comma = rest.find(',');
        std::string_view entry = text::trim(rest.substr(0, comma));
        // What stands before a ";" is not trimmed again: "gzip ;q=1" does not count.
        entry = entry.substr(0, entry.find(';'));
        if (entry.size() == 4 && http::iequals(entry, "gzip")) return true;
        if (comma == std::string_view::npos) return false;
        rest.remove_prefix(comma + 1);
    }
}

std::optional<std::string> gzip_compress(std::string_view bytes) {
    z_stream zs{};
    // 15 window bits plus 16 asks zlib for the gzip wrapper instead of the zlib one.
    if (deflateInit2(&zs, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
    std::string out;
    out.resize(std::max<std::size_t>(bytes.size() / 4, 64));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (zs.total_out == out.size()) out.resize(out.size() * 2);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + zs.total_out);
        zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
        rc = deflate(&zs, Z_FINISH);
    }
    std::size_t produced = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return std::nullopt;
    out.resize(produced);
    return out;
}

http::Response gzip_layer(http::Request& req, const http::Service& next) {
    bool accepted = accepts_gzip(req.headers);
    http::Response res = next(req);
    if (!accepted) return res;
    // A partial answer carries bytes of the identity form that its Content-Range counts.
    if (res.status == 206) return res;
    if (res.headers.contains("content-encoding") || !compressible_type(res.headers) ||
        declared_length_out_of_range(res.headers))
        return res;

    std::string bytes;
    if (res.stream) {
        if (auto length = res.stream->length(); length && (*length < kGzipMinBytes || *length > kGzipMaxBytes))
            return res;
        switch (collect(*res.stream, bytes)) {
            case Collected::Whole:
                res.stream.reset();
                break;
            case Collected::TooLarge:
                // Too large to compress in memory: sent as it is, the bytes read so far first.
                res.stream = std::make_shared<ReplayedSource>(std::move(bytes), std::move(res.stream));
                return res;
            case Collected::Failed: {
                http::Response refused = res;
                refused.status = 413;
                refused.headers.remove("content-length");
                refused.stream.reset();
                refused.body.clear();
                return refused;
            }
        }
    } else {
        if (res.body.size() < kGzipMinBytes || res.body.size() > kGzipMaxBytes) return res;
        bytes = std::move(res.body);
    }

    if (bytes.size() < kGzipMinBytes) {
        res.body = std::move(bytes);
        return res;
    }
    auto compressed = gzip_compress(bytes);
    if (!compressed || compressed->size() >= bytes.size()) {
        res.body = std::move(bytes);
        return res;
    }
    res.headers.set("content-encoding", "gzip");
    res.headers.set("vary", "Accept-Encoding");
    res.headers.set("content-length", std::to_string(compressed->size()));
    res.body = std::move(*compressed);
    return res;
}

}  // namespace tessaro
