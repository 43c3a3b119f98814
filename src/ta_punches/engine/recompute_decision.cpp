/*
 * Decides what a recomputed day writes over its stored record. decide_day_write compares the day
 * facts, picks status and settlement and raises the version; stored_day_evidence then turns that
 * same DayWrite into the evidence JSON. The engine_status key written there is what
 * stored_engine_status looks for in a stored record, so the comparison depends on this key keeping
 * its name and meaning.
 */
#include "ta_punches/engine/recompute_decision.hpp"

namespace tessaro::ta {

namespace {

// The engine status the stored record was computed with: a kept manual review stores another status.
std::string stored_engine_status(const StoredDayRecord& s) {
    auto it = s.evidence.find("engine_status");
    if (it != s.evidence.end() && it->is_string()) return it->get<std::string>();
    return s.status;
}

// Compares with the engine's own earlier status, so a review that turned "absent" into "normal"
// does not itself count as a change.
bool day_facts_changed(const StoredDayRecord& s, const DailyResult& r) {
    return s.punch_count != r.punch_count || s.work_minutes != r.work_minutes || s.late_minutes != r.late_minutes ||
           s.early_leave_minutes != r.early_leave_minutes || s.overtime_minutes != r.overtime_minutes ||
           s.away_count != r.away_count || s.away_minutes != r.away_minutes || s.first_in_at != r.first_in ||
           s.last_out_at != r.last_out || stored_engine_status(s) != r.status;
}

std::string reset_note(std::int32_t version) {
    return "核算结果已变更 (v" + std::to_string(version) + ")，原回签已自动失效需重新确认";
}

}  // namespace

DayWrite decide_day_write(const std::optional<StoredDayRecord>& stored, const DailyResult& r) {
    DayWrite w;
    w.status = std::string(r.status);
    w.settlement_state = std::string(r.settlement_state);
    if (!stored) return w;  // a new record at version 1

    bool changed = day_facts_changed(*stored, r);
    w.result_version = stored->result_version;
    if (stored->manual_override && !changed) {
        // The review stands while the facts it judged are the same.
        w.status = stored->manual_status.empty() ? stored->status : stored->manual_status;
        w.manual_override = true;
        w.manual_status = w.status;
        w.settlement_state = std::string(settlement::kSettled);
        return w;
    }
    // Changed facts reopen the review: the engine's status replaces the manual one,
    // manual_override stays false, and the replaced status is kept for the evidence.
    if (stored->manual_override) {
        w.superseded_status = stored->manual_status.empty() ? stored->status : stored->manual_status;
        w.settlement_state = std::string(settlement::kPendingReview);
    } else if (!changed && stored->status == r.status) {
        // Equal facts with a differing stored status do not end here; they go on to a new version.
        return w;
    }
    w.result_version = stored->result_version + 1;
    // A confirmation holds for one version only: a result confirmed at version 3 becomes version 4
    // and is reset. Other sign-back states are left alone.
    if (stored->signback_status == "confirmed") {
        w.reset_signback = true;
        w.reset_note = reset_note(w.result_version);
    }
    return w;
}

Json stored_day_evidence(const DailyResult& r, const DayWrite& w, const std::optional<StoredDayRecord>& stored) {
    Json evidence = r.evidence.is_object() ? r.evidence : Json::object();
    evidence["result_version"] = w.result_version;
    evidence["engine_status"] = r.status;
    evidence["manual_override"] = w.manual_override;
    evidence["locked_correction"] = false;
    if (stored) {
        auto history = stored->evidence.find("review_history");
        if (history != stored->evidence.end()) evidence["review_history"] = *history;
    }
    if (w.superseded_status)
        evidence["superseded_manual_review"] = Json{{"previous_manual_status", *w.superseded_status},
                                                    {"new_engine_status", r.status},
                                                    {"result_version", w.result_version}};
    return evidence;
}

}  // namespace tessaro::ta
