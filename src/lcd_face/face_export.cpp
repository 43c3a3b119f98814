/*
 * Builds the face export while the client downloads it. The handler checks the caller, reads the
 * first page of accounts and hands it to a body source, which the connection then reads in pieces.
 * Each read drains a buffer; when it is empty, rows are written until enough ZIP output is ready,
 * fetching further pages and runs of photos as they are needed. Every listed row also adds a
 * manifest line, and the manifest goes in last because a file name is known only after its photo
 * was added.
 */
#include "lcd_face/face_export.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/auth/identity.hpp"
#include "core/http/readers.hpp"
#include "core/text.hpp"
#include "core/zip/zip_writer.hpp"
#include "lcd_face/face_photo.hpp"
#include "users/account_guards.hpp"

namespace tessaro::lcd_face {

namespace {

struct FaceExportQuery {
    std::optional<std::string> status;
    std::optional<std::int32_t> department_id;
    TESSARO_FIELDS(FaceExportQuery, status, department_id)
};

// A page of exactly this many rows means that more may follow: 400 accounts take two full pages
// and a third, empty one that ends the listing.
constexpr std::size_t kPageRows = 200;
// Photos are loaded in runs of at most this many stored bytes (at least one photo per run).
constexpr std::int64_t kPhotoRunBytes = 8 * 1024 * 1024;
// Output is handed to the connection once this much is ready.
constexpr std::size_t kOutputChunk = 256 * 1024;
// Counted in code points, not bytes, so 48 Chinese characters of three bytes each all fit.
constexpr std::size_t kMaxNamePart = 48;

// The accounts of the selection in id order, a page after a given id, with what the manifest needs of
// their profile; the photos themselves are read separately, a run at a time.
constexpr std::string_view kSelectPage = R"sql(
SELECT a.id, coalesce(a.username, ''),
       coalesce(nullif(a.real_name, ''), nullif(a.nickname, ''), a.username, ''),
       coalesce(d.name, ''),
       CASE WHEN live THEN p.quality_status ELSE 'missing' END,
       CASE WHEN live THEN p.source ELSE '' END,
       CASE WHEN p.user_id IS NOT NULL AND p.deleted_at IS NULL THEN p.photo_mime ELSE 'image/jpeg' END,
       live, CASE WHEN live THEN octet_length(p.face_photo_data)::bigint ELSE 0 END
  FROM vorn_common.think_admin a
  LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num = a.org_num
  LEFT JOIN ruvodev_native.user_face_profiles p ON p.org_num = a.org_num AND p.user_id = a.id
  CROSS JOIN LATERAL (SELECT p.user_id IS NOT NULL AND p.deleted_at IS NULL
                             AND octet_length(p.face_photo_data) > 0 AS live) l
 WHERE a.org_num = $1 AND a.is_delete = 0 AND ($2::int <= 0 OR a.department_id = $2) AND a.id > $3
 ORDER BY a.id
 LIMIT $4)sql";

// Reads whatever is live now, not when the page was read, so an id asked for may bring no row
// back.
constexpr std::string_view kSelectPhotos = R"sql(
SELECT user_id, face_photo_data FROM ruvodev_native.user_face_profiles
 WHERE org_num = $1 AND user_id = ANY($2::int[]) AND deleted_at IS NULL)sql";

// One account of the page. The fields are filled by position, so their order must follow the
// columns of kSelectPage. has_photo means a profile that is not deleted and has stored bytes;
// without one the status is "missing" and photo_length is 0.
struct ExportRow {
    std::int32_t id = 0;
    std::string username, real_name, department, status, source, mime;
    bool has_photo = false;
    std::int64_t photo_length = 0;
};

// Continues after the last id instead of counting rows, so accounts added or deleted during a long
// download neither shift nor repeat the later pages. A department of 0 or less selects the whole
// organisation.
db::DbResult<std::vector<ExportRow>> select_page(const db::DbPool& pool, std::int32_t org, std::int32_t department,
                                                 std::int32_t after) {
    auto rows = pool.query<std::int32_t, std::string, std::string, std::string, std::string, std::string, std::string,
                           bool, std::int64_t>(kSelectPage, org, department, after, kPageRows);
    if (!rows) return std::unexpected(rows.error());
    std::vector<ExportRow> page;
    page.reserve(rows->size());
    for (auto& [id, username, real_name, department_name, status, source, mime, live, length] : *rows)
        page.push_back({id, std::move(username), std::move(real_name), std::move(department_name), std::move(status),
                        std::move(source), std::move(mime), live, length});
    return page;
}

bool is_failure_verdict(std::string_view s) {
    return s == "no_face" || s == "bad_pose" || s == "too_small" || s == "multi_face" || s == "low_quality";
}

// An empty filter keeps everyone and "failed" stands for the five verdicts above. Any other value
// must equal the status exactly, so "missing" lists the accounts without a photo, and an unknown
// word leaves a manifest with only its header.
bool kept_by_filter(std::string_view filter, std::string_view status) {
    if (filter.empty()) return true;
    if (filter == "failed") return is_failure_verdict(status);
    return status == filter;
}

// Types other than WebP and PNG are named "jpg".
std::string_view extension_of(std::string_view mime) {
    if (mime == "image/webp") return "webp";
    if (mime == "image/png") return "png";
    return "jpg";
}

bool refused_in_file_names(char32_t c) {
    switch (c) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': return true;
        default: return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
}

// Streams the archive: pages of accounts, runs of photos, and at the end the manifest.
class FaceExportSource : public http::BodySource {
public:
    FaceExportSource(db::DbPool pool, std::int32_t org, std::int32_t department, std::string filter,
                     std::vector<ExportRow> first_page)
        : pool_(std::move(pool)), org_(org), department_(department), filter_(std::move(filter)),
          page_(std::move(first_page)) {
        // The same full-page test that produce() makes for the later pages.
        more_pages_ = page_.size() == kPageRows;
        // The three leading bytes are the UTF-8 byte order mark, by which spreadsheet programs
        // recognise the encoding. The column order must match write_row().
        manifest_ = "\xEF\xBB\xBFuser_id,username,real_name,department,face_status,face_source,filename\n";
    }

    // Answers the number of bytes copied, 0 at the end, or nothing on failure. New output is
    // produced only once the old is fully copied, so a single buffer with a read position is
    // enough.
    std::optional<std::size_t> read(std::span<char> out) override {
        while (taken_ == output_.size()) {
            // Tested only when the buffer is drained, so the bytes left by finish() still go out
            // before the end is reported.
            if (done_) return 0;
            output_.clear();
            taken_ = 0;
            if (!produce()) return std::nullopt;
        }
        std::size_t n = std::min(out.size(), output_.size() - taken_);
        std::copy_n(output_.data() + taken_, n, out.data());
        taken_ += n;
        return n;
    }

private:
    db::DbPool pool_;
    std::int32_t org_, department_;
    std::string filter_;
    // Replaced as a whole once next_ reaches its end; its last id is where the following page
    // starts.
    std::vector<ExportRow> page_;
    std::size_t next_ = 0;  // the next row of the page
    bool more_pages_ = false;
    std::unordered_map<std::int32_t, std::string> photos_;  // the run of photos loaded ahead
    // Photos are compressed already: the fastest deflate level costs the least for the same size.
    zip::ZipStreamWriter zip_{1};
    std::string manifest_;
    std::unordered_set<std::string> used_names_;  // lower-cased
    std::string output_;
    std::size_t taken_ = 0;
    bool done_ = false;

    // Adds at least one step of work to the output; false when the archive cannot be completed.
    bool produce() {
        // Rows without a photo, or dropped by the filter, add nothing to the ZIP output, so one
        // call may pass over many rows and several pages before it has a chunk.
        while (zip_.pending_output() < kOutputChunk) {
            if (next_ == page_.size()) {
                if (!more_pages_) {
                    if (!finish()) return false;
                    break;
                }
                // more_pages_ is true only after a full page, so page_ has a last row here.
                auto page = select_page(pool_, org_, department_, page_.back().id);
                if (!page) return fail(page.error());
                page_ = std::move(*page);
                next_ = 0;
                more_pages_ = page_.size() == kPageRows;
                // An empty page has also cleared more_pages_, so the next round goes to finish().
                if (page_.empty()) continue;
            }
            if (!write_row(page_[next_])) return false;
            ++next_;
        }
        output_ = zip_.take_output();
        return true;
    }

    bool fail(const db::DbError& e) {
        map_db_error(e);  // logged like every failed statement; the client sees a cut transfer
        return false;
    }

    // Loads the photos of the next rows that need one, up to the run's size, starting at `next_`.
    bool load_photo_run() {
        // write_row() calls this only for a row that passes the filter, has a photo and is not
        // loaded yet, so the list holds at least that row's id.
        std::vector<std::int32_t> ids;
        std::int64_t bytes = 0;
        for (std::size_t i = next_; i < page_.size(); ++i) {
            const auto& r = page_[i];
            if (!r.has_photo || !kept_by_filter(filter_, r.status)) continue;
            // Stored lengths of 5, 2 and 2 MiB give a run of the first two (7 MiB); the third
            // would make 9 and starts the next run. The test for an empty list lets a single photo
            // above the limit through, as otherwise the export could not get past it.
            if (!ids.empty() && bytes + r.photo_length > kPhotoRunBytes) break;
            ids.push_back(r.id);
            bytes += r.photo_length;
        }
        auto rows = pool_.query<std::int32_t, std::string>(kSelectPhotos, org_, ids);
        if (!rows) return fail(rows.error());
        for (auto& [id, data] : *rows) photos_[id] = std::move(data);
        // A photo deleted since its page was read is simply missing from the run.
        for (auto id : ids) photos_.try_emplace(id);
        return true;
    }

    // Gives the name inside the archive, such as "ann_Ann Lee.jpg", and reserves it.
    std::string file_name_for(const ExportRow& r) {
        std::string parts = face_file_name_part(r.username) + "_" + face_file_name_part(r.real_name);
        std::string ext(extension_of(r.mime));
        std::string name = parts + "." + ext;
        // Compared in lower case because many file systems ignore case: after "ann_Lee.jpg", an
        // account 12 giving "Ann_lee.jpg" gets "Ann_lee_12.jpg" and does not overwrite the first
        // when unpacked.
        if (!used_names_.insert(text::to_lower_unicode(name)).second) {
            name = parts + "_" + std::to_string(r.id) + "." + ext;
            used_names_.insert(text::to_lower_unicode(name));
        }
        return name;
    }

    // Writes one account: its photo, if it has one, then its manifest line. False comes only from
    // a failed photo query; an unusable photo leaves the file column empty and the export goes on.
    bool write_row(const ExportRow& r) {
        if (!kept_by_filter(filter_, r.status)) return true;
        std::string file;
        if (r.has_photo) {
            if (!photos_.contains(r.id) && !load_photo_run()) return false;
            // Taking the photo out of the map frees its memory after this row. Runs follow row
            // order, so the map is empty again when the next run is loaded.
            auto node = photos_.extract(r.id);
            std::optional<std::string> bytes;
            // An empty string marks a photo that was gone when the run was loaded; it is in the
            // map so that the run is not queried again for it.
            if (!node.empty() && !node.mapped().empty()) bytes = stored_photo_bytes(node.mapped());
            if (bytes && !bytes->empty()) {
                std::string name = file_name_for(r);
                // A photo that cannot be added stays listed, without a file name.
                if (zip_.add(name, *bytes, true)) file = std::move(name);
            }
        }
        manifest_ += std::to_string(r.id);
        for (const std::string* field :
             std::initializer_list<const std::string*>{&r.username, &r.real_name, &r.department, &r.status, &r.source, &file}) {
            manifest_ += ',';
            // Names and departments are free text, so each passes through csv_field before it
            // joins the line.
            manifest_ += text::csv_field(*field);
        }
        manifest_ += '\n';
        return true;
    }

    bool finish() {
        // The ZIP is closed only if the manifest went in. Photo names end in jpg, png or webp, so
        // none can collide with "manifest.csv".
        bool ok = zip_.add("manifest.csv", manifest_, true) && zip_.finish();
        manifest_ = {};
        done_ = true;
        return ok;
    }
};

}  // namespace

std::string face_file_name_part(std::string_view text) {
    std::string_view trimmed = text::trim(text);
    std::string replaced;
    // next_code_point moves i past one character, so the bytes from start to i are copied whole
    // and multi-byte characters stay intact.
    for (std::size_t i = 0; i < trimmed.size();) {
        std::size_t start = i;
        char32_t c = text::next_code_point(trimmed, i);
        if (refused_in_file_names(c))
            replaced += '_';
        else
            replaced.append(trimmed.substr(start, i - start));
    }
    std::string_view core = replaced;
    auto strip = [](char c) { return c == ' ' || c == '.' || c == '_'; };
    while (!core.empty() && strip(core.front())) core.remove_prefix(1);
    while (!core.empty() && strip(core.back())) core.remove_suffix(1);
    if (core.empty()) return "user";
    std::size_t end = 0, count = 0;
    // Stops only between characters, so the cut cannot split a UTF-8 sequence.
    while (end < core.size() && count < kMaxNamePart) {
        text::next_code_point(core, end);
        ++count;
    }
    return std::string(core.substr(0, end));
}

// Answers the head of the download; all but the first page of accounts is read later, while the
// body is sent. Failures up to that point are still ordinary error answers.
Result<http::Response> export_face_photos(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::session_user_extractor(req, pool));
    TRY(auto query, http::read_query<FaceExportQuery>(req));
    TRY_DO(users::require_user_management_rule(who));
    // A missing department becomes 0, which the query takes as no restriction.
    std::int32_t department = query.department_id.value_or(0);
    // The first page is read before answering, so that a failing selection is still answered 500.
    TRY(auto first, select_page(pool, who.org_num, department, std::numeric_limits<std::int32_t>::min()));

    http::Response res;
    res.headers.set("content-type", "application/zip");
    res.headers.set("content-disposition", "attachment; filename=\"user-faces-export.zip\"");
    res.headers.set("cache-control", "no-store");
    // The source keeps its own pool object and organisation number because it is read after this
    // function has returned. A blank status becomes the empty filter, which keeps every account.
    res.stream = std::make_shared<FaceExportSource>(pool, who.org_num, department,
                                                    text::trimmed(query.status.value_or("")), std::move(first));
    return res;
}

}  // namespace tessaro::lcd_face
