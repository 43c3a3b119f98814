/*
 * Answers the filtered, paged list of captures as JSON. The query string is decoded into
 * StrangerListQuery, build_stranger_query turns it into a StrangerFilter in which unusable values
 * are absent, and that filter is bound to two statements sharing one WHERE text: a count and a
 * page. Each row of the page then goes through capture_row_json, which also decides where the
 * console fetches the picture. The order of the bound values, of the selected columns and of the
 * CaptureRow types must stay in step, as they are matched by position.
 */
#include "ta_punches/strangers/stranger_list.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>

#include "core/auth/identity.hpp"
#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/strangers/stranger_access.hpp"
#include "open_api/legacy_media.hpp"

namespace tessaro::ta::strangers {

namespace {

// Every condition is written once; an absent value ($n NULL) switches its condition off. The keyword
// searches the stored device name and channel column and the confirmed employee's real name.
constexpr std::string_view kFilter = R"sql(
WHERE s.org_num = $1::int4
  AND ($2::int8 IS NULL OR s.captured_at >= to_timestamp($2::int8))
  AND ($3::int8 IS NULL OR s.captured_at <= to_timestamp($3::int8))
  AND ($4::int8 IS NULL OR s.device_id = $4::int8)
  AND ($5::text IS NULL OR s.camera_channel = $5::text OR coalesce(s.extra_json->>'camera', '') = $5::text)
  AND ($6::text IS NULL OR s.review_status = $6::text)
  AND ($7::real IS NULL OR s.similarity >= $7::real)
  AND ($8::real IS NULL OR s.similarity <= $8::real)
  AND ($9::real IS NULL OR s.quality_score >= $9::real)
  AND ($10::real IS NULL OR s.quality_score <= $10::real)
  AND ($11::text IS NULL OR s.legacy_oid ILIKE $11::text OR s.device_name ILIKE $11::text
       OR s.camera_channel ILIKE $11::text OR s.review_note ILIKE $11::text
       OR coalesce(a.real_name, '') ILIKE $11::text)
)sql";

// think_admin is joined even for a count because the keyword condition in kFilter reads
// a.real_name. The filter names the aliases s and a, so both statement heads must provide them.
constexpr std::string_view kCountHead = R"sql(
SELECT count(*)::bigint
FROM attendance_native.stranger_captures s
LEFT JOIN vorn_common.think_admin a ON a.id = s.resolved_user_id AND a.org_num = s.org_num
)sql";

// The columns of one capture row, the shown texts computed by the database.
constexpr std::string_view kCaptureRowSelect = R"sql(
SELECT s.id, s.legacy_oid, s.uid_raw, s.user_name_raw, s.device_id,
       coalesce(nullif(d.name, ''), s.device_name, '') AS device_name,
       coalesce(nullif(s.camera_channel, ''), coalesce(s.extra_json->>'camera', '')) AS camera_channel,
       to_char(s.captured_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD HH24:MI:SS') AS captured_at,
       extract(epoch FROM s.captured_at)::bigint AS captured_epoch,
       s.snapshot_url, s.media_id, s.quality_score::float8::text, s.similarity::float8::text, s.feature_type,
       s.review_status, s.resolved_user_id,
       coalesce(nullif(a.real_name, ''), nullif(a.nickname, ''), a.username, '') AS resolved_user_name,
       coalesce(a.user_num, '') AS resolved_user_num,
       s.backfilled_punch_id, s.review_note, s.reviewed_by, s.reviewed_by_name,
       coalesce(to_char(s.reviewed_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD HH24:MI:SS'), '') AS reviewed_at
FROM attendance_native.stranger_captures s
LEFT JOIN attendance_native.devices d ON d.id = s.device_id AND d.org_num = s.org_num
LEFT JOIN vorn_common.think_admin a ON a.id = s.resolved_user_id AND a.org_num = s.org_num
)sql";

using OptText = std::optional<std::string>;
using OptId = std::optional<std::int64_t>;
using OptUser = std::optional<std::int32_t>;
using CaptureRow = std::tuple<std::int64_t, std::string, std::string, std::string, OptId, std::string, std::string,
                              std::string, std::int64_t, std::string, OptId, OptText, OptText, std::int32_t,
                              std::string, OptUser, std::string, std::string, OptId, std::string, OptUser,
                              std::string, std::string>;

// Unpacks the column types of a tuple into the template arguments of pool.query, so that the long
// type list of CaptureRow is written once. The primary template stays undefined: any type but a
// tuple fails to compile.
template <class Tuple>
struct TupleQuery;
template <class... Cols>
struct TupleQuery<std::tuple<Cols...>> {
    template <class... Args>
    static auto run(const db::DbPool& pool, std::string_view sql, const Args&... args) {
        return pool.template query<Cols...>(sql, args...);
    }
};

template <class... Args>
auto query_capture_rows(const db::DbPool& pool, std::string_view sql, const Args&... args) {
    return TupleQuery<CaptureRow>::run(pool, sql, args...);
}

// The id breaks ties between captures of the same moment; without it their order could change
// between two requests and a row could show on two pages or none. $12 and $13 continue the
// numbering after the eleven values of kFilter.
constexpr std::string_view kPageTail = R"sql(
ORDER BY s.captured_at DESC, s.id DESC
LIMIT $12::int8 OFFSET $13::int8
)sql";

const std::string kCount = std::string(kCountHead) + std::string(kFilter);
const std::string kPage = std::string(kCaptureRowSelect) + std::string(kFilter) + std::string(kPageTail);

// A single-precision column read through its exact text; null when absent or not finite.
Json widened_real(const OptText& text) {
    if (!text) return nullptr;
    // The database writes special values as NaN or Infinity, which strtod also reads; they end as
    // null since JSON has no such numbers. A stored 0.8 comes out as about 0.8000000119, the
    // single-precision value itself.
    double v = std::strtod(text->c_str(), nullptr);
    if (!std::isfinite(v)) return nullptr;
    return v;
}

// Takes any optional: an empty one becomes JSON null, so that an absent id can be told from 0.
Json nullable(const auto& v) {
    if (!v) return nullptr;
    return *v;
}

// The picture of a capture is served by its own route when it lies in the legacy media store, shown
// from its outside address otherwise.
std::pair<std::string, std::string> snapshot_fields(std::int64_t id, const OptId& media_id, std::string_view stored) {
    std::string trimmed = text::trimmed(stored);
    // Either link makes the picture local, and a media id does so whatever the stored text holds.
    // Whether the picture still exists is not looked up here.
    if (media_id || open_api::parse_legacy_file_url(trimmed))
        return {"local", "/api/ta/strangers/" + std::to_string(id) + "/snapshot"};
    if (!trimmed.empty()) return {"external", trimmed};
    return {"none", ""};
}

Json capture_row_json(const CaptureRow& row) {
    // The names follow the column order of kCaptureRowSelect. Swapping two columns of the same
    // type there would still compile and put the values under each other's key.
    const auto& [id, legacy_oid, uid_raw, user_name_raw, device_id, device_name, camera_channel, captured_at, epoch,
                 snapshot_url, media_id, quality, similarity, feature_type, review_status, resolved_user_id,
                 resolved_user_name, resolved_user_num, backfilled_punch_id, review_note, reviewed_by,
                 reviewed_by_name, reviewed_at] = row;
    auto [mode, api_url] = snapshot_fields(id, media_id, snapshot_url);
    return Json{{"id", id},
                {"legacy_oid", legacy_oid},
                {"uid_raw", uid_raw},
                {"user_name_raw", user_name_raw},
                {"device_id", nullable(device_id)},
                {"device_name", device_name},
                {"camera_channel", camera_channel},
                {"captured_at", captured_at},
                {"captured_epoch", epoch},
                {"snapshot_mode", mode},
                {"snapshot_api_url", api_url},
                {"snapshot_url", snapshot_url},
                {"quality_score", widened_real(quality)},
                {"similarity", widened_real(similarity)},
                {"feature_type", feature_type},
                {"review_status", review_status},
                {"resolved_user_id", nullable(resolved_user_id)},
                {"resolved_user_name", resolved_user_name},
                {"resolved_user_num", resolved_user_num},
                {"backfilled_punch_id", nullable(backfilled_punch_id)},
                {"review_note", review_note},
                {"reviewed_by", nullable(reviewed_by)},
                {"reviewed_by_name", reviewed_by_name},
                {"reviewed_at", reviewed_at}};
}

constexpr std::int64_t kDefaultPageSize = 24;
constexpr std::int64_t kMaxPageSize = 100;

// NaN must not reach the statement: PostgreSQL sorts it above all other numbers, so as a lower
// bound it would hide every ordinary score instead of being ignored.
std::optional<float> finite(const std::optional<QueryFloat>& v) {
    if (!v || !std::isfinite(v->value)) return std::nullopt;
    return v->value;
}

// Blank input counts as absent, so an empty form field does not filter for an empty text.
std::optional<std::string> non_empty_trimmed(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    std::string t = text::trimmed(*v);
    if (t.empty()) return std::nullopt;
    return t;
}

// A substring pattern: the wildcard characters of the keyword, and the escape character itself, match
// only themselves.
std::string contains_pattern(std::string_view keyword) {
    std::string out = "%";
    for (char c : keyword) {
        // The backslash is the default escape of ILIKE. The keyword 50%_a becomes %50\%\_a%, which
        // finds the literal text 50%_a anywhere in a column.
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    out += '%';
    return out;
}

// One or two decimal digits within 0..max.
bool clock_part(std::string_view s, int max, int& out) {
    // The length limit also keeps the sum below 100, so it cannot overflow. "7" and "07" both give
    // 7, and "24" fails against a maximum of 23. A refused part may leave a partial number in out,
    // which the caller discards.
    if (s.empty() || s.size() > 2) return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return out <= max;
}

std::optional<std::int64_t> seconds_of_day(std::string_view clock) {
    auto parts = text::split(clock, ':');
    // Hours and minutes are required and seconds default to 0: "08:30" gives 8 * 3600 + 30 * 60 =
    // 30600. Signs, blanks and a second of 60 are refused by clock_part.
    if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
    int h = 0, m = 0, s = 0;
    if (!clock_part(parts[0], 23, h) || !clock_part(parts[1], 59, m)) return std::nullopt;
    if (parts.size() == 3 && !clock_part(parts[2], 59, s)) return std::nullopt;
    return h * 3600 + m * 60 + s;
}

}  // namespace

// The special words are accepted here so that the request is not refused for them; finite() later
// drops the bound.
bool QueryFloat::decode_text(std::string_view text, QueryFloat& out, std::string& err) {
    std::string_view body = text;
    bool negative = false;
    // The sign is cut off to compare the words alone. Ordinary numbers are parsed from the full
    // text below, sign included.
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    std::string word = text::to_lower_ascii(body);
    if (word == "nan") {
        out.value = std::nanf("");
        return true;
    }
    if (word == "inf" || word == "infinity") {
        out.value = negative ? -INFINITY : INFINITY;
        return true;
    }
    double d = 0;
    if (!http::text_parse::parse_double(text, d, err)) return false;
    // Narrowed to single precision, like the ::real casts in kFilter, so that a bound of 0.8 still
    // meets a stored 0.8. Compared as a double, the two would differ in the last digits.
    out.value = static_cast<float>(d);
    return true;
}

// The match is exact, so other letter case or surrounding blanks fail; build_stranger_query trims
// before it asks.
bool is_valid_stranger_review_status(std::string_view status) {
    return status == "pending" || status == "confirmed_employee" || status == "visitor" || status == "false_positive" ||
           status == "ignored";
}

std::optional<std::int64_t> parse_stranger_time_bound(std::string_view raw, bool upper) {
    std::string_view t = text::trim(raw);
    if (t.empty()) return std::nullopt;
    // A bare date covers the whole local day. 1970-01-02 is day 1, so with an offset of 28800 the
    // lower bound is 86400 - 28800 = 57600 and the upper one 86399 seconds later, 143999.
    if (auto day = parse_work_date(t))
        return *day * 86400 - kLocalOffsetSeconds + (upper ? 86399 : 0);
    std::string spaced(t);
    // Both spellings are brought to one form before the split at the first blank. A second blank
    // would land in the clock part and make it unreadable, which gives no bound.
    std::replace(spaced.begin(), spaced.end(), 'T', ' ');
    auto blank = spaced.find(' ');
    if (blank == std::string::npos) return std::nullopt;
    auto day = parse_work_date(std::string_view(spaced).substr(0, blank));
    auto clock = seconds_of_day(std::string_view(spaced).substr(blank + 1));
    if (!day || !clock) return std::nullopt;
    // The upper flag plays no part once a time is given. 1970-01-02T08:30 is 86400 + 30600 - 28800
    // = 88200 as either bound.
    return *day * 86400 + *clock - kLocalOffsetSeconds;
}

// Never fails: a value that cannot be used leaves its field empty, and the matching condition in
// kFilter is switched off by the NULL. A mistyped status therefore widens the list rather than
// emptying it.
StrangerFilter build_stranger_query(std::int32_t org_num, const StrangerListQuery& q) {
    StrangerFilter f;
    f.org_num = org_num;
    if (q.from) f.from = parse_stranger_time_bound(*q.from, false);
    if (q.to) f.to = parse_stranger_time_bound(*q.to, true);
    // Device ids of 0 or below mean no device filter.
    if (q.device_id && *q.device_id > 0) f.device_id = q.device_id;
    f.channel = non_empty_trimmed(q.channel);
    if (auto status = non_empty_trimmed(q.review_status); status && is_valid_stranger_review_status(*status))
        f.review_status = status;
    f.min_similarity = finite(q.min_similarity);
    f.max_similarity = finite(q.max_similarity);
    f.min_quality = finite(q.min_quality);
    f.max_quality = finite(q.max_quality);
    if (auto keyword = non_empty_trimmed(q.keyword)) f.keyword_pattern = contains_pattern(*keyword);
    return f;
}

Result<http::Response> list_strangers(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(StrangerListQuery query, http::read_query<StrangerListQuery>(req));
    TRY_DO(require_stranger_read(who));

    // An absent, zero or negative page is the first one.
    const std::int64_t page = query.page && *query.page >= 2 ? *query.page : 1;
    // An absent size gives 24, while a given one is forced into 1 to 100: 0 becomes 1 and 500
    // becomes 100. The lower limit also keeps the division below from dividing by zero. Page 3 at
    // size 24 starts at offset 48.
    const std::int64_t page_size = std::clamp<std::int64_t>(query.page_size.value_or(kDefaultPageSize), 1, kMaxPageSize);
    // A page far past the end gives an offset beyond any row; it must not overflow.
    const std::int64_t offset = page > INT64_MAX / page_size ? INT64_MAX : (page - 1) * page_size;

    StrangerFilter f = build_stranger_query(who.org_num, query);
    // Widening a float to a double is exact, and the ::real cast in kFilter brings back the same
    // single-precision value, so nothing is lost on the way.
    auto widen = [](const std::optional<float>& v) -> std::optional<double> {
        if (!v) return std::nullopt;
        return static_cast<double>(*v);
    };
    // The values are bound in the order $1 to $11 of kFilter. The page statement passes the same
    // eleven before its size and offset, so the total counts what the pages list; a page past the
    // end has no items but still carries the total.
    TRY(std::int64_t total,
        pool.query_one<std::int64_t>(kCount, f.org_num, f.from, f.to, f.device_id, f.channel, f.review_status,
                                     widen(f.min_similarity), widen(f.max_similarity), widen(f.min_quality),
                                     widen(f.max_quality), f.keyword_pattern));
    TRY(auto rows, query_capture_rows(pool, kPage, f.org_num, f.from, f.to, f.device_id, f.channel,
                                                   f.review_status, widen(f.min_similarity), widen(f.max_similarity),
                                                   widen(f.min_quality), widen(f.max_quality), f.keyword_pattern,
                                                   page_size, offset));
    Json items = Json::array();
    for (auto& row : rows) items.push_back(capture_row_json(row));
    return json_response(Json{{"items", std::move(items)}, {"total", total}, {"page", page}, {"page_size", page_size}});
}

}  // namespace tessaro::ta::strangers
