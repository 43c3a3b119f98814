/*
 * Serves the open face interface: incremental sync, single and batch save, delete and photo
 * download. The API key gives the organisation that bounds every query, and apart from sync each
 * operation first resolves an employee reference to a user id within it. Sync, batch and delete
 * are bodies run by the shared route frame, while the single save and the photo download do their
 * own key check and logging. The profile revision links the calls: save and delete answers report
 * it, and sync pages through profiles in its order, tombstones included, so a client can follow
 * both kinds of change.
 */
#include "open_api/faces/face_routes.hpp"

#include <algorithm>
#include <tuple>

#include "core/http/readers.hpp"
#include "core/text.hpp"
#include "lcd_face/face_photo.hpp"
#include "lcd_face/face_store.hpp"
#include "open_api/faces/face_save.hpp"
#include "open_api/key_check.hpp"
#include "open_api/open_record.hpp"
#include "open_api/open_routes.hpp"
#include "open_api/reference_resolvers.hpp"
#include "open_api/value_helpers.hpp"
#include "platform_sync/open_webhooks.hpp"
#include "records/audit_writer.hpp"

namespace tessaro::open_api::faces {

namespace {

// since_rev and after_user_id form one cursor and are sent back together from the previous answer.
// The include flags are integers, and only the value 1 switches one on.
struct FaceSyncQuery {
    std::optional<std::int64_t> since_rev;
    std::optional<std::int32_t> after_user_id;
    std::optional<std::int64_t> limit;
    std::optional<std::int32_t> include_photo;
    std::optional<std::int32_t> include_feature;
    TESSARO_FIELDS(FaceSyncQuery, since_rev, after_user_id, limit, include_photo, include_feature)
};

constexpr std::int64_t kDefaultSyncPage = 100;
constexpr std::int64_t kMaxSyncPage = 200;
// Photos travel inside the JSON, so a page that carries them is held to a tenth of the normal
// ceiling.
constexpr std::int64_t kMaxSyncPageWithPhotos = 20;

// A face counts as deleted when its profile is a tombstone or its account cannot be used.
constexpr std::string_view kSyncPage = R"sql(
SELECT a.id::int4, coalesce(a.real_name, ''), coalesce(a.username, ''), coalesce(a.user_num, ''),
       coalesce(a.external_id, ''), coalesce(a.card, ''), coalesce(a.department_id, 0)::int4, coalesce(d.name, ''),
       (coalesce(a.is_delete, 0) = 1 OR coalesce(a.disable, 1) = 0 OR coalesce(a.status, 0) <> 1
        OR f.deleted_at IS NOT NULL),
       f.rev, f.photo_sha256, f.photo_mime, f.quality_status, f.algo_version,
       CASE WHEN $4::bool THEN f.face_photo_data ELSE '' END,
       CASE WHEN $5::bool THEN f.feature_vector ELSE '' END,
       coalesce(f.extra_json::text, '{}')
  FROM ruvodev_native.user_face_profiles f
  JOIN vorn_common.think_admin a ON a.id = f.user_id AND a.org_num = f.org_num
  LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num = a.org_num
 WHERE f.org_num = $1 AND (f.rev > $2::int8 OR (f.rev = $2::int8 AND f.user_id > $3::int4))
 ORDER BY f.rev, f.user_id
 LIMIT $6::int8)sql";

// Tombstones count too, so a delete can raise this value. An organisation without profiles gives
// 0, not null.
constexpr std::string_view kLatestRev =
    "SELECT coalesce(max(rev), 0)::int8 FROM ruvodev_native.user_face_profiles WHERE org_num = $1";

// A tombstone or a profile without a photo yields no row, so the caller needs no separate checks
// for them.
constexpr std::string_view kLivePhoto = R"sql(
SELECT face_photo_data, photo_mime, photo_sha256
  FROM ruvodev_native.user_face_profiles
 WHERE org_num = $1 AND user_id = $2 AND deleted_at IS NULL AND face_photo_data <> '')sql";

// The single save's call: PUT and POST are one route, logged as PUT under the decoded reference, which
// the open route frame (whose log names the request's own method) does not express.
template <class Work>
http::Response open_call(const db::DbPool& pool, const http::Request& req, std::string_view method, std::string path,
                         std::string_view action, std::string_view scope, bool write, Work&& work) {
    // The path is moved into the facts, so it must not be read again in this function.
    OpenRouteFacts facts{method, std::move(path), action, {scope}, write};
    auto context = resolve_open_api_key(pool, req.headers, facts);
    // A refused key ends the call here with the response the key check built; the work never runs.
    if (!context) return std::move(context).error();
    OpenResult<OpenAnswer> answer = work(*context);
    if (!answer) return fail_open_call(*context, answer.error());
    return finish_open_call(*context, *answer);
}

Result<std::string> user_ref_param(const http::Request& req) { return http::path_param<std::string>(req, "user_ref"); }

// Pages by position, not by offset: rows come in (rev, user_id) order and the last one sent
// becomes the next cursor. Rows changed between two calls therefore cannot shift the page borders.
// A changed profile whose rev has risen turns up again further on.
OpenResult<OpenAnswer> sync_faces_body(const OpenCall& call, FaceSyncQuery query) {
    const OpenApiKeyContext& key = call.key;
    // Negative cursor values are raised to 0, which means from the beginning.
    std::int64_t since = std::max<std::int64_t>(query.since_rev.value_or(0), 0);
    std::int32_t after = std::max<std::int32_t>(query.after_user_id.value_or(0), 0);
    bool photos = query.include_photo && *query.include_photo == 1;
    // Features are sent unless declined, photos only on request: leaving out include_feature keeps
    // them, while 0 or any value other than 1 drops them.
    bool features = !query.include_feature || *query.include_feature == 1;
    std::int64_t ceiling = photos ? kMaxSyncPageWithPhotos : kMaxSyncPage;
    std::int64_t requested = query.limit.value_or(photos ? kMaxSyncPageWithPhotos : kDefaultSyncPage);
    // The limit is clamped, not refused. Without photos, limit=500 gives 200, limit=0 gives 1 and
    // no limit gives 100; with photos, limit=500 and no limit both give 20.
    std::int64_t page_size = requested < 1 ? 1 : std::min(requested, ceiling);

    // One row more than the page is fetched to learn whether another page follows without a count
    // query. With a page size of 100, 101 rows mean has_more, and the extra row is cut off below.
    auto rows = key.pool.query<std::int32_t, std::string, std::string, std::string, std::string, std::string,
                               std::int32_t, std::string, bool, std::int64_t, std::string, std::string, std::string,
                               std::string, std::string, std::string, std::string>(kSyncPage, key.org_num, since, after,
                                                                                   photos, features, page_size + 1);
    if (!rows) return std::unexpected(open_db_failure(rows.error()));
    // Read after the page and over the whole organisation, so it can be higher than the rev of the
    // last item sent. It tells the client how far behind it is; the cursor to continue from is
    // next_since_rev.
    auto latest = key.pool.query_one<std::int64_t>(kLatestRev, key.org_num);
    if (!latest) return std::unexpected(open_db_failure(latest.error()));

    bool has_more = static_cast<std::int64_t>(rows->size()) > page_size;
    if (has_more) rows->resize(static_cast<std::size_t>(page_size));
    Json items = Json::array();
    // Starting from the request's own cursor makes an empty page return that cursor unchanged, so
    // a client that is up to date can poll with it again.
    std::int64_t next_rev = since;
    std::int32_t next_user = after;
    for (const auto& row : *rows) {
        const auto& [id, real_name, username, user_num, external_id, card, department_id, department_name, deleted, rev,
                     sha, mime, quality, algo, photo_data, feature, extra] = row;
        std::string name = text::trimmed(real_name);
        Json item{{"user_id", id},
                  {"name", name.empty() ? username : name},
                  {"username", username},
                  {"employee_no", user_num},
                  {"external_id", external_id},
                  {"card_no", card},
                  {"department_id", department_id},
                  {"department_name", department_name},
                  {"deleted", deleted},
                  {"rev", rev},
                  {"photo_sha256", sha},
                  {"photo_mime", mime},
                  {"quality_status", quality},
                  {"algo_version", algo},
                  {"photo_url", deleted || sha.empty() ? std::string() : face_photo_path(id)},
                  {"extra_json", parse_stored_extra_json(extra)}};
        // Deleted entries stay in the list, so that the client learns of the removal, but carry
        // neither photo nor feature data. A live entry without a photo gets an empty photo_base64,
        // whereas an empty feature vector leaves its key out.
        if (photos && !deleted) item["photo_base64"] = photo_data;
        if (features && !deleted && !feature.empty()) item["feature_vector"] = feature;
        items.push_back(std::move(item));
        // Both halves of the cursor are needed because rows may share a rev. If (7, 3) ends a page
        // and (7, 9) follows, the next call with 7 and 3 finds (7, 9); the rev alone would skip
        // it.
        next_rev = rev;
        next_user = id;
    }
    // Counted before the array is moved into the answer.
    std::size_t count = items.size();
    return OpenAnswer{200, Json{{"ok", true},
                                {"org_num", key.org_num},
                                {"latest_rev", *latest},
                                {"next_since_rev", next_rev},
                                {"next_after_user_id", next_user},
                                {"has_more", has_more},
                                {"count", count},
                                {"items", std::move(items)}}};
}

// Body and reference are read before the key is checked, since the work below needs both; a
// failure in either returns directly and does not pass through open_call.
Result<http::Response> upsert_face(http::Request& req, const db::DbPool& pool) {
    TRY(auto input, read_open_json<OpenUpsertFaceInput>(req));
    TRY(std::string ref, user_ref_param(req));
    // PUT and POST are one route; the log names PUT for both.
    return open_call(pool, req, "PUT", "/api/open/v1/faces/" + ref, "faces.upsert", "faces:write", true,
                     [&](const OpenApiKeyContext& key) -> OpenResult<OpenAnswer> {
                         TRY(std::int32_t user_id, resolve_user_ref(key.pool, key.org_num, UserRef{.text = ref}));
                         // Each TRY leaves the lambda on failure, so the audit entry and the
                         // webhook event below are reached only after a successful save.
                         TRY(Json summary, save_open_face_profile(key.pool, input, key.org_num, user_id));
                         records::write_audit(key.pool, key.org_num, key.identity.user_id, "ta.face.upsert", user_id);
                         // The event takes its values from the summary, so it has to be built
                         // before the summary is moved into the answer.
                         platform_sync::enqueue_open_webhook_event(
                             key.pool, key.org_num, "face.updated", user_id,
                             Json{{"user_id", user_id}, {"rev", summary["rev"]}, {"photo_sha256", summary["photo_sha256"]}});
                         return OpenAnswer{200, std::move(summary)};
                     });
}

// Handles items one by one in request order, and one item's failure does not stop the rest. The
// status is 200 even then, so callers must look at "ok" and the results: three items with an
// unknown employee in the second give ok false, succeeded 2, failed 1.
OpenResult<OpenAnswer> batch_upsert_faces_body(const OpenCall& call, BatchFacesInput body) {
    const OpenApiKeyContext& key = call.key;
    // An empty or oversized batch is refused as a whole, before anything is saved.
    if (body.items.empty() || body.items.size() > kMaxFaceBatch)
        return std::unexpected(OpenFailure{400, "INVALID_PARAMS", "单批人脸上传须为 1–50 条"});
    Json results = Json::array();
    std::int64_t succeeded = 0, failed = 0;
    for (std::size_t i = 0; i < body.items.size(); ++i) {
        const BatchFaceItem& item = body.items[i];
        // The index counts from 0 and ties the result to its request item even when the employee
        // could not be resolved.
        Json result{{"index", i}};
        auto user_id = resolve_user_ref(key.pool, key.org_num,
                                        UserRef{.user_id = item.user_id, .external_id = item.external_id,
                                                .employee_no = item.employee_no, .card_no = item.card_no,
                                                .username = item.username});
        if (!user_id) {
            ++failed;
            result.update({{"ok", false}, {"code", user_id.error().code}, {"error", user_id.error().message}});
            results.push_back(std::move(result));
            continue;
        }
        // Set before the save, so a failed save still names the employee; only an unresolved
        // reference lacks user_id.
        result["user_id"] = *user_id;
        auto saved = save_open_face_profile(key.pool, item, key.org_num, *user_id);
        if (saved) {
            ++succeeded;
            result.update({{"ok", true}, {"rev", (*saved)["rev"]}, {"photo_sha256", (*saved)["photo_sha256"]}});
        } else {
            ++failed;
            result.update({{"ok", false}, {"code", saved.error().code}, {"error", saved.error().message}});
        }
        results.push_back(std::move(result));
    }
    return OpenAnswer{200, Json{{"ok", failed == 0}, {"succeeded", succeeded}, {"failed", failed}, {"results", std::move(results)}}};
}

OpenResult<OpenAnswer> delete_face_body(const OpenCall& call, std::string ref) {
    const OpenApiKeyContext& key = call.key;
    TRY(std::int32_t user_id, resolve_user_ref(key.pool, key.org_num, UserRef{.text = ref}));
    // The delete and the reading of the latest rev share one transaction, so the reported value
    // already includes the delete's own change.
    auto tx = key.pool.begin();
    if (!tx) return std::unexpected(open_db_failure(tx.error()));
    auto changed = lcd_face::delete_face_profile(*tx, key.org_num, {user_id});
    if (!changed) {
        // An API error keeps its own status and message; any other failure becomes 500 with the
        // general database message. The code is FACE_DELETE_FAILED in both cases.
        const auto* e = std::get_if<ApiError>(&changed.error().value);
        return std::unexpected(OpenFailure{e ? e->status : std::uint16_t{500}, "FACE_DELETE_FAILED",
                                           std::string(e ? e->message : kDbFailureMessage)});
    }
    auto latest = tx->query_one<std::int64_t>(kLatestRev, key.org_num);
    if (!latest) return std::unexpected(open_db_failure(latest.error()));
    if (auto committed = tx->commit(); !committed) return std::unexpected(open_db_failure(committed.error()));
    // A repeated delete still answers ok true, with deleted false.
    bool deleted = *changed > 0;
    std::int64_t latest_rev = *latest;
    // Only a delete that turned a live face into a tombstone is recorded and announced: a repeated
    // delete changed nothing.
    if (deleted) {
        // Runs after the commit, so a delete that failed to commit is neither recorded nor
        // announced.
        records::write_audit(key.pool, key.org_num, key.identity.user_id, "ta.face.delete", user_id);
        platform_sync::enqueue_open_webhook_event(key.pool, key.org_num, "face.deleted", user_id,
                                                  Json{{"user_id", user_id}, {"rev", latest_rev}});
    }
    return OpenAnswer{200, Json{{"ok", true}, {"user_id", user_id}, {"deleted", deleted}, {"latest_rev", latest_rev}}};
}

// The delete is logged under the decoded reference.
std::string decoded_face_path(const http::Request& req) {
    // An unreadable reference leaves only the path prefix in the log.
    auto ref = user_ref_param(req);
    return "/api/open/v1/faces/" + (ref ? *ref : std::string());
}

// Accepts tab and 0x20 to 0x7e, so line breaks, DEL and non-ASCII bytes fail. An empty value
// passes, which is why both callers test for emptiness themselves.
bool printable_header_value(std::string_view v) {
    return std::all_of(v.begin(), v.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u < 0x7f);
    });
}

Result<http::Response> get_face_photo(http::Request& req, const db::DbPool& pool) {
    TRY(std::string ref, user_ref_param(req));
    std::string path = "/api/open/v1/faces/" + ref + "/photo";
    // Taken before the key check, so the logged duration includes it.
    auto start = std::chrono::steady_clock::now();
    auto key = authenticate_open_api_request(pool, req.headers, "GET", path, "faces.photo", "faces:read");
    if (!key) return std::move(key).error();

    // Every answer after the key check leaves one log row.
    auto finish = [&](std::uint16_t status, std::string code, std::string message, http::Response response) {
        // The lambda reads the key, path and start time by reference, so it may only be called
        // while this function runs, and path must not be moved away.
        queue_api_key_log(ApiKeyLogEntry{pool, key->org_num, key->key_id, key->key_prefix, key->key_name, "GET", path,
                                         "faces.photo", "", status, elapsed_ms(start), std::move(code),
                                         std::move(message), client_ip_from_headers(req.headers)});
        return response;
    };
    auto fail = [&](const OpenFailure& f) { return finish(f.status, f.code, f.message, open_failure_response(f)); };

    auto user_id = resolve_user_ref(pool, key->org_num, UserRef{.text = ref});
    if (!user_id) return fail(user_id.error());
    auto photo = pool.query_opt<std::string, std::string, std::string>(kLivePhoto, key->org_num, *user_id);
    if (!photo || !*photo) return fail({404, "FACE_NOT_FOUND", "该员工暂无有效人脸照片"});
    const auto& [data, mime, sha] = **photo;

    std::string etag = "\"" + sha + "\"";
    std::string_view if_none_match = req.headers.get("if-none-match");
    // The header is compared as one whole tag, quotes included: "abc" matches a stored hash abc,
    // while a list of tags or a W/ prefix gets the full photo.
    if (!if_none_match.empty() && printable_header_value(if_none_match) && text::trim(if_none_match) == etag) {
        http::Response not_modified = http::empty_response(304);
        not_modified.headers.set("etag", etag);
        return finish(304, "Not Modified", "", std::move(not_modified));
    }
    // Decoding comes after the tag check, so an unchanged photo is answered without it.
    auto bytes = lcd_face::stored_photo_bytes(data);
    if (!bytes) return fail({500, "PHOTO_CORRUPT", "照片解码失败"});
    http::Response answer;
    answer.status = 200;
    answer.body = std::move(*bytes);
    // The stored type goes into a header, so an empty or unprintable one is replaced by
    // image/jpeg.
    answer.headers.set("content-type", !mime.empty() && printable_header_value(mime) ? mime : std::string("image/jpeg"));
    answer.headers.set("etag", etag);
    // The caller may reuse the photo for five minutes without asking, and shared caches must not
    // keep it; afterwards the etag allows a cheap 304.
    answer.headers.set("cache-control", "private, max-age=300");
    return finish(200, "", "", std::move(answer));
}

}  // namespace

void register_routes(Routes& routes) {
    using http::Method;
    OpenRoutes open(routes);
    open.add(Method::Get, "/api/open/v1/faces/sync", {"faces.sync", {"faces:read"}}, http::read_query<FaceSyncQuery>,
             sync_faces_body);
    // This path also fits the POST pattern with {user_ref} below, so a batch reaches its body only
    // if the literal path wins.
    open.add(Method::Post, "/api/open/v1/faces/batch", {"faces.batch_upsert", {"faces:write"}},
             read_open_json<BatchFacesInput>, batch_upsert_faces_body, kFaceBatchBodyLimit);
    open.add(Method::Delete, "/api/open/v1/faces/{user_ref}", {.action = "faces.delete", .scopes = {"faces:write"}, .logged_path = decoded_face_path},
             user_ref_param, delete_face_body, kFaceBodyLimit);
    // Registered directly and not through the open frame, because upsert_face checks the key and
    // logs through open_call.
    routes.put("/api/open/v1/faces/{user_ref}", upsert_face, kFaceBodyLimit);
    routes.post("/api/open/v1/faces/{user_ref}", upsert_face, kFaceBodyLimit);
    routes.get("/api/open/v1/faces/{user_ref}/photo", get_face_photo);
}

}  // namespace tessaro::open_api::faces
