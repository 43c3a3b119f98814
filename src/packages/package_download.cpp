/*
 * Serves a package's content and its background image to a permitted user. download_package reads
 * the package's facts in a short transaction, settles the byte range and headers, and returns a
 * PackageContentSource that the connection then pulls from. The source fetches one piece at a time
 * and hands it out in whatever amounts are asked for. The background is small enough to be decoded
 * whole into the response body.
 */
#include "packages/package_download.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>

#include "assets/asset_store.hpp"
#include "core/auth/permissions.hpp"
#include "core/encoding.hpp"
#include "core/http/readers.hpp"
#include "core/text.hpp"
#include "packages/byte_range.hpp"
#include "packages/package_records.hpp"

namespace tessaro::packages {

namespace {

constexpr ApiError kNoFile{404, "安装包文件缺失，请补传文件"};

// A piece travels as Base64 without line breaks: the database writes it about twice as fast as hex,
// and it is a third shorter.
constexpr std::string_view kNativePiece = R"sql(
SELECT replace(encode(substring(content FROM $2::int FOR $3::int), 'base64'), chr(10), '') FROM ruvodev_native.apk_files
 WHERE package_id = $1)sql";

constexpr std::string_view kArchivePiece = R"sql(
SELECT replace(encode(substring(content FROM $2::int FOR $3::int), 'base64'), chr(10), '') FROM q47_assets.files
 WHERE path = $1)sql";

// Reads the range piece by piece as the connection asks for more. Positions are 1-based, as the
// database's substring counts them.
class PackageContentSource : public http::BodySource {
public:
    // Takes the pool by value because reading goes on after the handler has returned. Bytes 0 to
    // 499 become positions 1 to 500, both inclusive, with a length of 500.
    PackageContentSource(db::DbPool pool, std::int32_t package_id, bool native, std::string archive_path,
                         const ByteRange& range)
        : pool_(std::move(pool)), package_id_(package_id), native_(native), archive_path_(std::move(archive_path)),
          position_(range.start + 1), last_(range.end + 1), length_(static_cast<std::uint64_t>(range.length())) {}

    std::optional<std::uint64_t> length() const override { return length_; }

    // Returns 0 at the end of the range and none on failure, so the caller can tell a finished
    // body from a broken one.
    std::optional<std::size_t> read(std::span<char> out) override {
        // Also true before the first read, when both are zero, so the first piece is fetched on
        // demand like the rest.
        if (taken_ == piece_.size()) {
            if (position_ > last_) return 0;
            if (!read_piece()) return std::nullopt;
        }
        // One piece usually lasts for several calls; taken_ marks how much of it has been handed
        // out.
        std::size_t n = std::min(out.size(), piece_.size() - taken_);
        std::copy_n(piece_.data() + taken_, n, out.data());
        taken_ += n;
        return n;
    }

private:
    db::DbPool pool_;
    std::int32_t package_id_;
    bool native_;
    std::string archive_path_;
    std::int64_t position_, last_;
    std::uint64_t length_;
    std::string piece_;
    std::size_t taken_ = 0;

    // False when the body cannot be completed: a failed read, or content that ended early (the file
    // changed or went away). The declared length then cannot be kept, so the transfer is cut.
    bool read_piece() {
        // The last piece is shorter: 2.5 MiB are fetched as 1, 1 and 0.5 MiB.
        std::int64_t n = std::min(last_ - position_ + 1, kDownloadPieceBytes);
        auto row = native_ ? pool_.query_opt<std::optional<std::string>>(kNativePiece, package_id_, position_, n)
                           : pool_.query_opt<std::optional<std::string>>(kArchivePiece, archive_path_, position_, n);
        // The three tests are a failed query, no matching row, and a row whose content is NULL.
        if (!row || !*row || !**row) return false;
        auto bytes = encoding::base64_decode(***row);
        // An empty piece has to fail here, since read would return 0 for it and so report a normal
        // end before the declared length.
        if (!bytes || bytes->empty()) return false;
        // Moves by the bytes received, not those asked for, so after a short piece the next query
        // continues without a gap.
        position_ += static_cast<std::int64_t>(bytes->size());
        piece_ = std::move(*bytes);
        taken_ = 0;
        return true;
    }
};

bool alphanumeric_ascii(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The facts are read and the transaction closed before any content is fetched, so streaming does
// not depend on it.
Result<PackageView> load_committed(const db::DbPool& pool, std::int32_t org_num, std::int32_t id) {
    TRY(auto sources, package_sources(pool));
    TRY(auto tx, pool.begin());
    TRY(auto view, load_package(tx, org_num, id, sources));
    TRY_DO(tx.commit());
    return view;
}

}  // namespace

std::string download_disposition(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "attachment; filename*=UTF-8''";
    for (char ch : name) {
        // Unsigned, so that the shift below gives an index of 0 to 15 for bytes above 0x7F too.
        // The two UTF-8 bytes of "é" become %C3%A9.
        auto c = static_cast<unsigned char>(ch);
        if (alphanumeric_ascii(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

Result<http::Response> download_package(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::require_package_admin_permission(req, pool));
    const std::string* range_header = req.headers.find("range");
    TRY(auto id, http::path_param<std::int32_t>(req, "id"));
    TRY(auto view, load_committed(pool, who.org_num, id));
    // An absent size means there is no file; a size of 0 is an empty file and goes on.
    if (!view.size_bytes) return std::unexpected(kNoFile);
    const std::int64_t size = *view.size_bytes;

    auto range = parse_byte_range(range_header, size);
    if (!range) {
        http::Response refused = http::empty_response(416);
        // Tells the client the real size, so it can ask again with a range that fits.
        refused.headers.set("content-range", "bytes */" + std::to_string(size));
        return refused;
    }
    std::string name = view.file_name && !text::trim(*view.file_name).empty() ? *view.file_name : "update.apk";
    // The content type follows from the name's ending alone, in either case; the fallback name
    // counts as an Android package.
    bool firmware = text::to_lower_ascii(name).ends_with(".bin");

    http::Response res;
    res.status = range->partial ? 206 : 200;
    res.headers.set("content-type", firmware ? "application/octet-stream" : "application/vnd.android.package-archive");
    res.headers.set("accept-ranges", "bytes");
    res.headers.set("content-disposition", download_disposition(name));
    res.headers.set("cache-control", "private, no-store");
    res.headers.set("x-content-type-options", "nosniff");
    if (range->partial)
        res.headers.set("content-range", "bytes " + std::to_string(range->start) + "-" + std::to_string(range->end) +
                                             "/" + std::to_string(size));
    // Only a request without a Range header gets here with length 0, because parse_byte_range
    // refuses ranges that select nothing.
    if (range->length() == 0) return res;  // an empty file: nothing to read
    res.stream = std::make_shared<PackageContentSource>(pool, view.id, view.native, view.archive_path.value_or(""),
                                                        *range);
    return res;
}

Result<http::Response> get_package_background(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::require_package_admin_permission(req, pool));
    TRY(auto id, http::path_param<std::int32_t>(req, "id"));
    TRY(auto view, load_committed(pool, who.org_num, id));
    std::string data_url;
    if (view.background) {
        // A background that is present but empty means there is none; the older image is used only
        // when the field itself is absent.
        if (view.background->empty()) return std::unexpected(kNoPackage);
        data_url = std::move(*view.background);
    } else {
        TRY(auto stored, assets::load_asset_file(pool, view.legacy_background));
        if (!stored) return std::unexpected(kNoPackage);
        data_url = std::move(*stored);
    }
    // The stored image is a data URL: the part before the first comma names the type, the rest is
    // the Base64 data.
    std::size_t comma = data_url.find(',');
    if (comma == std::string::npos) return std::unexpected(kNoPackage);
    std::string_view head = std::string_view(data_url).substr(0, comma);
    std::string type;
    // The match is exact and the list closed, so a stored value cannot choose another content
    // type. "image/jpg" is answered under its registered name, image/jpeg.
    if (head == "data:image/png;base64") type = "image/png";
    else if (head == "data:image/jpeg;base64" || head == "data:image/jpg;base64") type = "image/jpeg";
    else if (head == "data:image/webp;base64") type = "image/webp";
    else return std::unexpected(kNoPackage);
    auto bytes = encoding::base64_decode(std::string_view(data_url).substr(comma + 1));
    if (!bytes) return std::unexpected(kNoPackage);

    http::Response res;
    res.headers.set("content-type", type);
    res.headers.set("cache-control", "private, no-store");
    // Keeps a browser to the declared type instead of guessing one from the bytes.
    res.headers.set("x-content-type-options", "nosniff");
    res.body = std::move(*bytes);
    return res;
}

}  // namespace tessaro::packages
