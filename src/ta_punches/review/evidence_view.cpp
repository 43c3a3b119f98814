/*
 * Builds the JSON answer of the day evidence view from inputs that were already read.
 * daily_evidence_json chooses the shown status and settlement, then has either live_figures or
 * frozen_figures fill one DayFigures, so both forms produce the same keys in the same order. The
 * small readers at the top let stored evidence lack a key or hold another type there: the caller
 * gets null, zero or a fallback. Punch details are joined by punch id on both paths, in
 * live_event_json for evaluated events and in punch_review_row_json for stored ones.
 */
#include "ta_punches/review/evidence_view.hpp"

#include <cmath>
#include <limits>

#include "ta_punches/engine/evidence_flags.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/lists/snapshot_url.hpp"

namespace tessaro::ta {

namespace {

using Ordered = nlohmann::ordered_json;

// The unsigned test comes first because the library's is_number_integer is also true for unsigned
// values, and one above the int64 maximum would otherwise turn negative. 9223372036854775808 gives
// nullopt, as do fractions and numbers held as text.
std::optional<std::int64_t> signed_integer(const Json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

// The pointer leads into the given object and holds only while that object lives unchanged. A key
// present with JSON null yields a pointer to that null, not nullptr, so callers still test the
// type.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A missing key and a value that is no usable integer look the same to the caller.
std::optional<std::int64_t> signed_member(const Json& object, const char* key) {
    const Json* v = member(object, key);
    return v ? signed_integer(*v) : std::nullopt;
}

// Keeps the low 32 bits instead of clamping: 4294967301 becomes 5 and 4294967295 becomes -1. A
// missing or unusable value is 0.
std::int32_t low_32_bits(const Json& object, const char* key) {
    auto v = signed_member(object, key);
    return v ? static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*v))) : 0;
}

Json value_or_null(const Json& object, const char* key) {
    const Json* v = member(object, key);
    return v ? *v : Json();
}

// JSON has no form for NaN or infinity, so those become null just like an absent confidence.
Json confidence_json(const std::optional<float>& c) {
    if (!c || !std::isfinite(*c)) return nullptr;
    return static_cast<double>(*c);
}

std::string local_time_or_empty(const std::optional<std::int64_t>& t) { return t ? format_local_time(*t) : ""; }

// A punch without a row in details gets four empty texts from kNone, so a live event carries the
// same keys whether or not its details were found.
Json live_event_json(const EngineEvent& e, const PunchDetails& details) {
    auto d = details.find(e.id);
    static const PunchDetail kNone;
    const PunchDetail& detail = d == details.end() ? kNone : d->second;
    Json out{{"id", e.id},
             {"ts", e.ts},
             {"local_time", e.local_time},
             {"punch_type", e.punch_type},
             {"source_type", e.source_type},
             {"device_name", e.device_name},
             {"snapshot_url", e.snapshot_url},
             {"confidence", confidence_json(e.confidence)},
             {"disposition", std::string(e.disposition)},
             {"reason", e.reason},
             {"verify_mode", detail.verify_mode},
             {"receipt_no", detail.receipt_no},
             {"user_signback_status", detail.user_signback_status},
             {"location_text", detail.location_text}};
    return out;
}

// The figures and lists of the summary and the answer that differ between the frozen and live forms.
struct DayFigures {
    // The engine's own verdict, kept apart from the shown status, which a manual review may
    // replace.
    std::string engine_status;
    std::string presence_state;
    // Filled by live_figures only, like ongoing_away_minutes; a frozen answer keeps the defaults
    // false and 0.
    bool is_mid_shift = false;
    std::string first_in, last_out;
    std::int32_t work_minutes = 0, late_minutes = 0, early_leave_minutes = 0, overtime_minutes = 0;
    std::int64_t late_seconds = 0;
    std::int32_t away_count = 0, away_minutes = 0, away_abnormal_count = 0, ongoing_away_minutes = 0;
    std::int64_t away_net_seconds = 0;
    bool away_abnormal = false;
    std::string latest_exit_capture_time;
    std::uint64_t raw_event_count = 0;
    std::int32_t effective_event_count = 0, folded_event_count = 0, bounce_ignored_count = 0;
    std::vector<std::string> anomaly_flags;
    // Starts as an array so that a day without punches answers [] and not null.
    Json events = Json::array();
    Json shift_snapshot, policy_snapshot, formula_steps, away_segments;
    std::string rule_source;
};

// Draws on the live evaluation and never on the stored record. It also serves a locked month that
// has no record or whose evidence text does not parse.
DayFigures live_figures(const EvidenceInputs& in) {
    const DailyResult& r = in.live;
    DayFigures f;
    f.engine_status = std::string(r.status);
    f.presence_state = std::string(r.presence_state);
    f.is_mid_shift = r.is_mid_shift;
    f.first_in = local_time_or_empty(r.first_in);
    f.last_out = local_time_or_empty(r.last_out);
    f.work_minutes = r.work_minutes;
    f.late_minutes = r.late_minutes;
    f.late_seconds = r.late_seconds;
    f.early_leave_minutes = r.early_leave_minutes;
    f.overtime_minutes = r.overtime_minutes;
    f.away_count = r.away_count;
    f.away_minutes = r.away_minutes;
    f.away_net_seconds = r.away_net_seconds;
    f.away_abnormal_count = r.away_abnormal_count;
    f.away_abnormal = r.away_abnormal;
    f.ongoing_away_minutes = r.ongoing_away_minutes;
    f.latest_exit_capture_time = local_time_or_empty(r.latest_exit_capture_time);
    // Counts the same list that fills events below, so in the live form this number equals the
    // rows shown.
    f.raw_event_count = r.events.size();
    f.effective_event_count = r.effective_event_count;
    f.folded_event_count = r.folded_event_count;
    f.bounce_ignored_count = r.bounce_ignored_count;
    f.anomaly_flags = r.anomaly_flags;
    for (const EngineEvent& e : r.events) f.events.push_back(live_event_json(e, in.details));
    // The snapshots and away segments sit in the evaluation's evidence JSON, not in fields of
    // their own; a key missing there becomes null.
    f.shift_snapshot = value_or_null(r.evidence, "shift_snapshot");
    f.policy_snapshot = value_or_null(r.evidence, "policy_snapshot");
    f.away_segments = value_or_null(r.evidence, "away_segments");
    f.formula_steps = r.formula_steps;
    f.rule_source = in.rule.rule_source;
    return f;
}

// Combines three sources: plain columns come from the record, finer detail from the stored
// evidence, and the live evaluation or the current rule fills some of the gaps. stored may be any
// valid JSON; if it is no object, the member lookups find nothing and the fallbacks apply.
DayFigures frozen_figures(const EvidenceInputs& in, const EvidenceRecord& rec, const Json& stored) {
    const DailyResult& live = in.live;
    DayFigures f;
    f.presence_state = rec.presence_state;
    f.first_in = rec.first_in;
    f.last_out = rec.last_out;
    f.work_minutes = rec.work_minutes;
    f.late_minutes = rec.late_minutes;
    f.early_leave_minutes = rec.early_leave_minutes;
    f.overtime_minutes = rec.overtime_minutes;
    f.away_count = rec.away_count;
    f.away_minutes = rec.away_minutes;
    f.away_abnormal_count = rec.away_abnormal_count;
    f.away_abnormal = rec.away_abnormal;

    const Json* engine_status = member(stored, "engine_status");
    f.engine_status = engine_status && engine_status->is_string() ? engine_status->get<std::string>()
                                                                  : std::string(live.status);
    // Evidence without seconds falls back to the record's whole minutes: 7 late minutes give 420,
    // while a stored 437 is kept as it is. The cast widens before the multiplication.
    f.late_seconds = signed_member(stored, "late_seconds").value_or(static_cast<std::int64_t>(rec.late_minutes) * 60);
    const Json* away_summary = member(stored, "away_summary");
    // Two steps may miss, the summary object or the figure inside it, and both lead to
    // away_minutes * 60, so 12 minutes give 720.
    f.away_net_seconds = (away_summary ? signed_member(*away_summary, "away_net_seconds") : std::nullopt)
                             .value_or(static_cast<std::int64_t>(rec.away_minutes) * 60);
    const Json* exit = member(stored, "latest_exit_capture_time");
    // No live fallback here: without a stored text the time stays empty.
    f.latest_exit_capture_time = exit && exit->is_string() ? exit->get<std::string>() : std::string();

    std::vector<Json> events;
    if (const Json* e = member(stored, "events"); e && e->is_array()) events = e->get<std::vector<Json>>();
    const Json* raw = member(stored, "raw_event_count");
    // A negative or non-integer count is not accepted, and the number of stored events stands in.
    // A readable count wins even if it differs, so a stored 9 beside 7 events reports 9.
    const bool raw_readable = raw && (raw->is_number_unsigned() || (raw->is_number_integer() && raw->get<std::int64_t>() >= 0));
    // events.size() has to be read before the list is moved away below.
    f.raw_event_count = raw_readable ? raw->get<std::uint64_t>() : events.size();
    f.effective_event_count = low_32_bits(stored, "effective_event_count");
    f.folded_event_count = low_32_bits(stored, "folded_event_count");
    f.bounce_ignored_count = low_32_bits(stored, "bounce_ignored_count");
    f.anomaly_flags = anomaly_flags_of(stored);
    f.events = punch_review_row_json(std::move(events), in.details);

    // A stored object wins even when it is empty. Any other type, null included, gives way to the
    // live evidence, and to null if that lacks the key too.
    auto object_or_live = [&](const char* key) {
        const Json* v = member(stored, key);
        return v && v->is_object() ? *v : value_or_null(live.evidence, key);
    };
    f.shift_snapshot = object_or_live("shift_snapshot");
    f.policy_snapshot = object_or_live("policy_snapshot");
    const Json* steps = member(stored, "formula_steps");
    // An empty stored array still counts as present and hides the live steps.
    f.formula_steps = steps && steps->is_array() ? *steps : Json(live.formula_steps);
    const Json* segments = member(stored, "away_segments");
    f.away_segments = segments && segments->is_array() ? *segments : value_or_null(live.evidence, "away_segments");
    f.rule_source = rec.rule_source.empty() ? in.rule.rule_source : rec.rule_source;
    return f;
}

}  // namespace

// Takes the list by value and edits it in place, so a caller that is done with its list can move
// it in. Order and length are kept, and entries that are skipped still come back.
std::vector<Json> punch_review_row_json(std::vector<Json> stored_events, const PunchDetails& details) {
    for (Json& e : stored_events) {
        if (!e.is_object()) continue;
        // An id held as text, such as "12", does not count as an integer, so that entry stays as
        // stored.
        auto id = signed_member(e, "id");
        if (!id) continue;
        // Details found here overwrite texts already in the event; without a match, whatever the
        // event stored remains.
        if (auto d = details.find(*id); d != details.end()) {
            e["verify_mode"] = d->second.verify_mode;
            e["receipt_no"] = d->second.receipt_no;
            e["user_signback_status"] = d->second.user_signback_status;
            e["location_text"] = d->second.location_text;
        }
        // Runs whether or not the details were found, but never adds a link to an event that has
        // none.
        if (auto s = e.find("snapshot_url"); s != e.end() && s->is_string())
            *s = normalize_snapshot_url(*id, s->get<std::string>());
    }
    return stored_events;
}

Ordered daily_evidence_json(const EvidenceInputs& in) {
    const DailyResult& live = in.live;
    const EvidenceRecord* rec = in.record ? &*in.record : nullptr;
    // A lock alone does not freeze the view; without a record there is nothing to freeze, and the
    // live evaluation is shown.
    const bool frozen = in.period_locked && rec;

    std::optional<Json> stored;
    if (rec) {
        // The false argument turns parse exceptions off: broken text gives a discarded value, and
        // stored then stays unset.
        Json parsed = Json::parse(rec->evidence_text, nullptr, false);
        if (!parsed.is_discarded()) stored = std::move(parsed);
    }

    // Four cases, tested in this order: no record, frozen, open without override, open with
    // override. In an open month a record stored as "late" whose live result is now "normal" shows
    // "normal", unless a review set it by hand, in which case the manual status stands.
    std::string status, settlement;
    // Without a record the status is live, yet a locked month still reports "locked" as its
    // settlement.
    if (!rec) {
        status = std::string(live.status);
        settlement = in.period_locked ? "locked" : std::string(live.settlement_state);
    } else if (frozen) {
        // The frozen status comes from the record's status column even for a reviewed day, and the
        // live result has no say in it.
        status = rec->status;
        settlement = "locked";
    } else if (!rec->manual_override) {
        status = std::string(live.status);
        settlement = std::string(live.settlement_state);
    } else {
        // An override without its own manual status falls back to the record's status.
        status = rec->manual_status.empty() ? rec->status : rec->manual_status;
        settlement = rec->settlement_state;
    }

    // The stored form needs both a frozen day and evidence that parsed. An open month takes the
    // live figures even when a manual override decided the status above.
    const DayFigures f = frozen && stored ? frozen_figures(in, *rec, *stored) : live_figures(in);

    Ordered summary;
    summary["status"] = status;
    summary["engine_status"] = f.engine_status;
    summary["presence_state"] = f.presence_state;
    summary["settlement_state"] = settlement;
    summary["is_mid_shift"] = f.is_mid_shift;
    summary["first_in"] = f.first_in;
    summary["last_out"] = f.last_out;
    summary["work_minutes"] = f.work_minutes;
    summary["late_minutes"] = f.late_minutes;
    summary["late_seconds"] = f.late_seconds;
    summary["early_leave_minutes"] = f.early_leave_minutes;
    summary["overtime_minutes"] = f.overtime_minutes;
    summary["away_count"] = f.away_count;
    summary["away_minutes"] = f.away_minutes;
    summary["away_net_seconds"] = f.away_net_seconds;
    summary["away_abnormal_count"] = f.away_abnormal_count;
    summary["away_abnormal"] = f.away_abnormal;
    summary["ongoing_away_minutes"] = f.ongoing_away_minutes;
    summary["latest_exit_capture_time"] = f.latest_exit_capture_time;
    summary["raw_event_count"] = f.raw_event_count;
    summary["effective_event_count"] = f.effective_event_count;
    summary["folded_event_count"] = f.folded_event_count;
    summary["bounce_ignored_count"] = f.bounce_ignored_count;
    summary["anomaly_flags"] = f.anomaly_flags;
    // From here on the values describe the record, whichever figures were chosen. Without a record
    // they are the state of an unreviewed, unsigned day: "pending", version 0 and empty texts.
    summary["manual_override"] = rec ? rec->manual_override : false;
    summary["reviewed_by_name"] = rec ? rec->reviewer_name : "";
    summary["reviewed_at"] = rec ? rec->reviewed_at : "";
    summary["review_note"] = rec ? rec->review_note : "";
    summary["signback_status"] = rec ? rec->signback_status : "pending";
    summary["signback_seal"] = rec ? rec->signback_seal : "";
    summary["signback_note"] = rec ? rec->signback_note : "";
    summary["result_version"] = rec ? rec->result_version : 0;
    summary["signed_version"] = rec ? rec->signed_version : 0;

    // The two sources are never merged: the history kept inside the evidence is used only when no
    // history rows were passed in, and then in any month, locked or open.
    std::vector<Json> history = in.history;
    if (history.empty() && stored)
        if (const Json* h = member(*stored, "review_history"); h && h->is_array()) history = h->get<std::vector<Json>>();

    Ordered out;
    out["work_date"] = in.work_date;
    out["is_period_locked"] = in.period_locked;
    out["frozen_snapshot"] = frozen;
    // Null when no record exists; both branches are spelled as Ordered so that the conditional has
    // a single type.
    out["daily_id"] = rec ? Ordered(rec->id) : Ordered();
    out["employee"] = Json{{"user_id", in.employee.user_id},
                           {"username", in.employee.username},
                           {"user_name", in.employee.user_name},
                           {"employee_no", in.employee.employee_no},
                           {"department_name", in.employee.department_name}};
    out["summary"] = std::move(summary);
    out["shift_snapshot"] = f.shift_snapshot;
    out["policy_snapshot"] = f.policy_snapshot;
    out["rule_source"] = f.rule_source;
    // Group name and both modes come from the rule passed in, also for a frozen day, while
    // rule_source may come from the record.
    out["group_name"] = in.rule.group_name;
    out["signback_mode"] = in.rule.signback_mode;
    out["absent_review_mode"] = in.rule.absent_review_mode;
    out["formula_steps"] = f.formula_steps;
    out["away_segments"] = f.away_segments;
    out["events"] = f.events;
    out["requests"] = in.requests;
    out["review_history"] = history;
    return out;
}

}  // namespace tessaro::ta
