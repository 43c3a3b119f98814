/*
 * Applies a reviewer's outcome to stranger captures, either one by one or in bulk. A single review
 * validates the input, loads the capture within the caller's organisation, checks the chosen
 * employee, records the missed punch if asked, and then writes the outcome and its audit row in
 * one transaction. The punch goes in before that transaction opens, because its id has to be known
 * when the capture row is updated. The batch path accepts outcomes without an employee, so it
 * needs neither the capture's data nor the punch intake and runs as a single update.
 */
#include "ta_punches/strangers/stranger_review.hpp"

#include <tuple>
#include <vector>

#include "core/auth/identity.hpp"
#include "core/http/readers.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "records/audit_writer.hpp"
#include "ta_punches/intake/punch_intake.hpp"
#include "ta_punches/strangers/stranger_access.hpp"
#include "ta_punches/strangers/stranger_list.hpp"

namespace tessaro::ta::strangers {

namespace {

// The column order must match the type list in load_capture. Filtering by organisation makes
// another organisation's capture look the same as one that does not exist, and the coalesce lets
// the extras be read as a plain string when the column is null.
constexpr std::string_view kSelectCapture = R"sql(
SELECT id, device_id, device_name, snapshot_url, feature_type, extract(epoch FROM captured_at)::bigint,
       backfilled_punch_id, coalesce(extra_json::text, '{}')
FROM attendance_native.stranger_captures
WHERE id = $1::int8 AND org_num = $2::int4
LIMIT 1
)sql";

// EXISTS yields one row whether or not the employee is found, which is what lets the caller use
// query_one. A deleted employee counts as absent.
constexpr std::string_view kEmployeeExists = R"sql(
SELECT EXISTS(SELECT 1 FROM vorn_common.think_admin WHERE id = $1::int4 AND org_num = $2::int4 AND is_delete = 0)
)sql";

constexpr std::string_view kSelectDevice = R"sql(
SELECT name, device_type, direction FROM attendance_native.devices WHERE id = $1::int8 AND org_num = $2::int4 LIMIT 1
)sql";

// A null $3 keeps the punch link already stored, so a later review cannot erase it. The employee
// and the note, by contrast, are overwritten each time, even with null or an empty text. RETURNING
// gives the link as it stands after the update.
constexpr std::string_view kUpdateReview = R"sql(
UPDATE attendance_native.stranger_captures
SET review_status = $1, resolved_user_id = $2::int4, backfilled_punch_id = coalesce($3::int8, backfilled_punch_id),
    review_note = $4, reviewed_by = $5::int4, reviewed_by_name = $6, reviewed_at = now()
WHERE id = $7::int8 AND org_num = $8::int4
RETURNING backfilled_punch_id
)sql";

// The note is written only when one is given, so that marking many captures keeps their own notes.
constexpr std::string_view kUpdateBatchReview = R"sql(
UPDATE attendance_native.stranger_captures
SET review_status = $1, resolved_user_id = NULL,
    review_note = CASE WHEN $2 <> '' THEN $2 ELSE review_note END,
    reviewed_by = $3::int4, reviewed_by_name = $4, reviewed_at = now()
WHERE org_num = $5::int4 AND id = ANY($6::int8[])
)sql";

constexpr ApiError kInvalidStatus{400, "无效的处理状态"};
constexpr ApiError kBackfillNeedsEmployee{400, "仅在确认为已有员工时允许手动补记考勤"};
constexpr ApiError kCaptureMissing{404, "陌生人抓拍记录不存在"};
constexpr ApiError kEmployeeRequired{400, "确认为已有员工时必须选择对应员工"};
constexpr ApiError kEmployeeMissing{404, "所选员工不存在或不属于当前组织"};
constexpr ApiError kAlreadyBackfilled{409, "该抓拍记录已补记过考勤，不可重复补记"};
// Confirming an employee is left out of batches because each capture would need an employee of its
// own.
constexpr ApiError kBatchStatus{400, "批量标记仅支持访客、误报、忽略或重置为待核对；确认员工请逐条核对"};
constexpr ApiError kBatchEmpty{400, "请至少选择一条陌生人记录"};

// Counted in code points, not bytes: 500 Chinese characters take 1500 bytes in UTF-8.
constexpr std::size_t kMaxNoteChars = 500;
// Counts the ids accepted, not those sent; ids after the 200th accepted one are ignored without an
// error.
constexpr std::size_t kMaxBatch = 200;

// The employee is looked at only for "confirmed_employee", and the punch type only when a punch is
// created. A missing create_punch means false.
struct ReviewStrangerInput {
    std::string review_status;
    std::optional<std::int32_t> resolved_user_id;
    std::optional<std::string> review_note;
    std::optional<bool> create_punch;
    std::optional<std::string> punch_type;
    TESSARO_FIELDS(ReviewStrangerInput, review_status, resolved_user_id, review_note, create_punch, punch_type)
};

struct BatchReviewStrangersInput {
    std::vector<std::int64_t> ids;
    std::string review_status;
    std::optional<std::string> review_note;
    TESSARO_FIELDS(BatchReviewStrangersInput, ids, review_status, review_note)
};

// One row of kSelectCapture. The capture time is in Unix seconds, and the punch id stays empty
// until a back-fill has been linked.
struct Capture {
    std::int64_t id = 0;
    std::optional<std::int64_t> device_id;
    std::string device_name;
    std::string snapshot_url;
    std::int32_t feature_type = 1;
    std::int64_t captured_at = 0;
    std::optional<std::int64_t> backfilled_punch_id;
    std::string extra_json;
};

// Trims before counting, so surrounding blanks do not use up the limit, then moves a byte offset
// forward one code point at a time so that the cut never splits a character. A missing note and a
// blank one both come out empty.
std::string prepared_note(const std::optional<std::string>& note) {
    if (!note) return "";
    std::string_view t = text::trim(*note);
    std::size_t end = 0;
    for (std::size_t n = 0; n < kMaxNoteChars && end < t.size(); ++n) text::next_code_point(t, end);
    return std::string(t.substr(0, end));
}

// Keeps two failures apart: a failed query passes its own error on, while a query that finds no
// row becomes the 404.
Result<Capture> load_capture(const db::DbPool& pool, std::int64_t id, std::int32_t org_num) {
    TRY(auto row, (pool.query_opt<std::int64_t, std::optional<std::int64_t>, std::string, std::string, std::int32_t,
                                  std::int64_t, std::optional<std::int64_t>, std::string>(kSelectCapture, id, org_num)));
    if (!row) return std::unexpected(kCaptureMissing);
    auto& [cid, device_id, device_name, snapshot_url, feature_type, captured_at, punch_id, extra] = *row;
    return Capture{cid, device_id, std::move(device_name), std::move(snapshot_url), feature_type, captured_at,
                   punch_id, std::move(extra)};
}

// The punch the terminal missed, recorded at the capture's moment under an event id of the capture,
// so that a repeated or concurrent back-fill of the same capture meets the punch already stored. The
// capture's similarity is not passed on as a recognition score: a stranger's face scored below the
// terminal's threshold by definition, and the intake would refuse it; the person was confirmed by hand.
Result<PunchOutcome> backfill_punch(const db::DbPool& pool, const auth::ResolvedIdentity& who, const Capture& capture,
                                    std::int32_t user_id, const std::optional<std::string>& punch_type,
                                    const std::string& note) {
    std::string source = "visual_terminal";
    std::string device_name = capture.device_name;
    std::string direction = "auto";
    if (capture.device_id) {
        // The device's facts improve the punch; without them (a failed or empty look-up) it still goes.
        auto device = pool.query_opt<std::string, std::string, std::string>(kSelectDevice, *capture.device_id, who.org_num);
        // The first test asks whether the query succeeded, the second whether it found a row.
        if (device && *device) {
            auto& [name, type, device_direction] = **device;
            if (!type.empty()) source = type;
            if (!name.empty()) device_name = name;
            direction = device_direction;
        }
    }
    NewPunch p;
    p.org_num = who.org_num;
    p.user_id = user_id;
    // The capture's own moment, not the time of the review, so that the punch lands on the day the
    // person was actually seen.
    p.punched_at = capture.captured_at;
    p.punch_type = backfill_direction(punch_type, capture.feature_type, direction);
    p.source_type = source;
    p.device_id = capture.device_id;
    p.device_name = device_name;
    p.verify_mode = "face";
    // Capture 42 of organisation 7 gives "stranger-backfill:7:42". The text must stay the same for
    // a given capture, or a repeat would no longer meet the stored punch.
    p.external_event_id = "stranger-backfill:" + std::to_string(who.org_num) + ":" + std::to_string(capture.id);
    p.note = note.empty() ? "陌生人抓拍 #" + std::to_string(capture.id) + " 人工核对确认为员工后补记考勤"
                          : "陌生人抓拍 #" + std::to_string(capture.id) + " 补记考勤：" + note;
    // With exceptions turned off, malformed text gives a discarded value instead of throwing; an
    // empty object replaces it so that bad extras do not stop the back-fill.
    Json extra = Json::parse(capture.extra_json, nullptr, false);
    if (extra.is_discarded()) extra = Json::object();
    return record_punch(pool, p, capture.snapshot_url, extra);
}

}  // namespace

// An unknown requested value is not refused but falls through to the next source. For example,
// "left" with feature type 2 gives "out", and feature type 3 on a device set to "both" gives
// "auto".
std::string backfill_direction(const std::optional<std::string>& requested, std::int32_t feature_type,
                               std::string_view device_direction) {
    if (requested) {
        std::string t = text::trimmed(*requested);
        // An explicit "auto" also returns here, so it overrides a direction reported by the
        // capture or the device.
        if (t == "in" || t == "out" || t == "auto") return t;
    }
    if (feature_type == 1) return "in";
    if (feature_type == 2) return "out";
    if (device_direction == "out") return "out";
    if (device_direction == "in") return "in";
    return "auto";
}

Result<http::Response> review_stranger(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(std::int64_t id, http::path_param<std::int64_t>(req, "id"));
    TRY(ReviewStrangerInput in, http::read_json<ReviewStrangerInput>(req));
    TRY_DO(require_stranger_review(who));

    const std::string status = text::trimmed(in.review_status);
    if (!is_valid_stranger_review_status(status)) return std::unexpected(kInvalidStatus);
    const std::string note = prepared_note(in.review_note);
    const bool create_punch = in.create_punch.value_or(false);
    const bool confirmed = status == "confirmed_employee";
    if (create_punch && !confirmed) return std::unexpected(kBackfillNeedsEmployee);

    TRY(Capture capture, load_capture(pool, id, who.org_num));
    // Stays empty for the other outcomes, so an employee id sent with them is ignored and the
    // update clears the one stored earlier.
    std::optional<std::int32_t> employee;
    if (confirmed) {
        if (!in.resolved_user_id || *in.resolved_user_id <= 0) return std::unexpected(kEmployeeRequired);
        TRY(bool exists, pool.query_one<bool>(kEmployeeExists, *in.resolved_user_id, who.org_num));
        if (!exists) return std::unexpected(kEmployeeMissing);
        employee = in.resolved_user_id;
    }

    Json punch = nullptr;
    std::optional<std::int64_t> new_punch_id;
    if (create_punch) {
        // Creating a punch needs the manage right on top of the review right checked above.
        TRY_DO(require_stranger_manage(who));
        // Reads the link loaded earlier, so it catches back-fills already linked by then; one
        // running at the same moment is met by the event id instead.
        if (capture.backfilled_punch_id) return std::unexpected(kAlreadyBackfilled);
        TRY(PunchOutcome outcome, backfill_punch(pool, who, capture, *employee, in.punch_type, note));
        punch = punch_outcome_json(outcome);
        // Without a positive id the parameter stays null, and the update leaves the stored link
        // alone.
        if (outcome.punch_id > 0) new_punch_id = outcome.punch_id;
    }

    // The outcome and its audit row are committed together, so neither is kept without the other.
    TRY(db::Tx tx, pool.begin());
    TRY(auto linked, (tx.query_opt<std::optional<std::int64_t>>(kUpdateReview, status, employee, new_punch_id, note,
                                                                who.user_id, who.display_name, id, who.org_num)));
    TRY_DO(records::write_audit(tx, who.org_num, who.user_id, "ta.stranger.review", id));
    TRY_DO(tx.commit());

    // The updated row's link is preferred. If no row matched, for instance because the capture was
    // deleted after it was loaded, the answer falls back to the new punch and then to the link
    // loaded at the start.
    std::optional<std::int64_t> backfilled = linked ? *linked : (new_punch_id ? new_punch_id : capture.backfilled_punch_id);
    return json_response(Json{{"ok", true},
                              {"id", id},
                              {"review_status", status},
                              {"resolved_user_id", employee ? Json(*employee) : Json(nullptr)},
                              {"backfilled_punch_id", backfilled ? Json(*backfilled) : Json(nullptr)},
                              {"punch", std::move(punch)}});
}

Result<http::Response> batch_review_strangers(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(BatchReviewStrangersInput in, http::read_json<BatchReviewStrangersInput>(req));
    TRY_DO(require_stranger_review(who));

    const std::string status = text::trimmed(in.review_status);
    if (status != "visitor" && status != "false_positive" && status != "ignored" && status != "pending")
        return std::unexpected(kBatchStatus);
    std::vector<std::int64_t> ids;
    // Ids of zero or below are skipped without using up the limit, while duplicates do count
    // towards it: {0, -3, 5} keeps {5}, and 250 positive ids keep the first 200.
    for (std::int64_t id : in.ids) {
        if (ids.size() == kMaxBatch) break;
        if (id > 0) ids.push_back(id);
    }
    if (ids.empty()) return std::unexpected(kBatchEmpty);
    const std::string note = prepared_note(in.review_note);

    TRY(db::Tx tx, pool.begin());
    // Counts the rows changed, so ids that are unknown, repeated or of another organisation do not
    // add to it. Resetting to "pending" also stamps the reviewer and the time.
    TRY(std::uint64_t updated,
        tx.exec(kUpdateBatchReview, status, note, who.user_id, who.display_name, who.org_num, ids));
    // The audit row's number is the count of changed captures here, whereas a single review stores
    // the capture's id.
    TRY_DO(records::write_audit(tx, who.org_num, who.user_id, "ta.stranger.review", static_cast<std::int64_t>(updated)));
    TRY_DO(tx.commit());
    return json_response(Json{{"ok", true}, {"updated", updated}});
}

}  // namespace tessaro::ta::strangers
