#include "ta_punches/board/board_rows.hpp"

#include <algorithm>
#include <cstdint>
#include <tuple>

#include "core/text.hpp"
#include "ta_punches/engine/evidence_flags.hpp"
#include "ta_punches/engine/local_clock.hpp"

namespace tessaro::ta {

namespace {

struct RowFlags {
    bool rest = false;
    bool excused = false;
    bool arrived = false;
    bool needs_action = false;
};

bool is_one_of(std::string_view s, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), s) != words.end();
}

RowFlags flags_of(const Json& row) {
    const std::string& status = row["status"].get_ref<const std::string&>();
    const std::string& settlement = row["settlement_state"].get_ref<const std::string&>();
    bool arrived = !row["first_in"].get_ref<const std::string&>().empty();
    bool needs_action = settlement == "pending_review" || row["away_abnormal"].get<bool>() ||
                        is_one_of(status, {"late", "early_leave", "late_and_early", "absent"}) ||
                        (status == "missing_punch" && (!row["is_mid_shift"].get<bool>() || arrived));
    return RowFlags{status == "rest", is_one_of(status, {"leave", "trip", "field"}), arrived, needs_action};
}

int sort_rank_of(const Json& row, const RowFlags& f) {
    if (row["presence_state"] == "away_ongoing") return 0;
    if (row["away_abnormal"].get<bool>() || row["settlement_state"] == "pending_review") return 1;
    if (f.needs_action) return 2;
    if (f.arrived) return 3;
    if (f.excused) return 4;
    if (!f.rest) return 5;
    return 6;
}

bool signback_required(const Json& row, bool has_record) {
    if (!has_record || row["settlement_state"] == "in_progress") return false;
    const std::string& mode = row["signback_mode"].get_ref<const std::string&>();
    if (mode == "off" || mode == "monthly") return false;
    if (mode == "abnormal_only")
        return row["away_abnormal"].get<bool>() || row["settlement_state"] == "pending_review" ||
               !is_one_of(row["status"].get_ref<const std::string&>(), {"normal", "rest", "leave", "trip", "field"});
    return true;
}

std::string time_text(const std::optional<std::int64_t>& moment) {
    return moment ? format_local_time(*moment) : std::string();
}

// An integer of the stored evidence that fits 64 bits.
std::optional<std::int64_t> evidence_integer(const Json& evidence, const char* key) {
    auto it = evidence.find(key);
    if (it == evidence.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return it->get<std::int64_t>();
}

// A 32-bit counter of the stored evidence when it holds an integer, else the live value.
std::int32_t evidence_counter(const Json& evidence, const char* key, std::int32_t live) {
    auto v = evidence_integer(evidence, key);
    return v ? static_cast<std::int32_t>(*v) : live;
}

void fill_from_live(Json& row, const DailyResult& r) {
    row["first_in"] = time_text(r.first_in);
    row["last_out"] = time_text(r.last_out);
    row["is_mid_shift"] = r.is_mid_shift;
    row["presence_state"] = r.presence_state;
    row["status"] = r.status;
    row["settlement_state"] = r.settlement_state;
    row["work_minutes"] = r.work_minutes;
    row["late_minutes"] = r.late_minutes;
    row["late_seconds"] = r.late_seconds;
    row["early_leave_minutes"] = r.early_leave_minutes;
    row["overtime_minutes"] = r.overtime_minutes;
    row["away_count"] = r.away_count;
    row["away_minutes"] = r.away_minutes;
    row["away_abnormal_count"] = r.away_abnormal_count;
    row["away_abnormal"] = r.away_abnormal;
    row["ongoing_away_minutes"] = r.ongoing_away_minutes;
    row["latest_exit_capture_time"] = time_text(r.latest_exit_capture_time);
    row["anomaly_flags"] = r.anomaly_flags;
    row["raw_event_count"] = r.events.size();
    row["effective_event_count"] = r.effective_event_count;
    row["folded_event_count"] = r.folded_event_count;
    row["bounce_ignored_count"] = r.bounce_ignored_count;
}

// A locked month shows what was stored; the live result fills only what the record cannot tell.
void fill_from_locked_record(Json& row, const BoardStoredRecord& s, const DailyResult& r) {
    const Json& ev = s.evidence;
    row["first_in"] = s.first_in;
    row["last_out"] = s.last_out;
    row["is_mid_shift"] = false;
    row["presence_state"] = s.presence_state.empty() || s.presence_state == "unknown"
                                ? Json(r.presence_state)
                                : Json(s.presence_state);
    row["status"] = s.status;
    row["settlement_state"] = "locked";
    row["work_minutes"] = s.work_minutes;
    row["late_minutes"] = s.late_minutes;
    row["late_seconds"] = evidence_integer(ev, "late_seconds").value_or(static_cast<std::int64_t>(s.late_minutes) * 60);
    row["early_leave_minutes"] = s.early_leave_minutes;
    row["overtime_minutes"] = s.overtime_minutes;
    row["away_count"] = s.away_count;
    row["away_minutes"] = s.away_minutes;
    row["away_abnormal_count"] = s.away_abnormal_count;
    row["away_abnormal"] = s.away_abnormal;
    row["ongoing_away_minutes"] = 0;
    auto exit = ev.find("latest_exit_capture_time");
    row["latest_exit_capture_time"] = exit != ev.end() && exit->is_string() ? *exit : Json("");
    row["anomaly_flags"] = anomaly_flags_of(ev);
    auto raw = evidence_integer(ev, "raw_event_count");
    row["raw_event_count"] = raw && *raw >= 0 ? *raw : static_cast<std::int64_t>(r.events.size());
    row["effective_event_count"] = evidence_counter(ev, "effective_event_count", r.effective_event_count);
    row["folded_event_count"] = evidence_counter(ev, "folded_event_count", r.folded_event_count);
    row["bounce_ignored_count"] = evidence_counter(ev, "bounce_ignored_count", r.bounce_ignored_count);
}

}  // namespace

Json BoardKpi::json() const {
    return Json{{"expected", expected},         {"arrived", arrived},
                {"on_duty", on_duty},           {"away_ongoing", away_ongoing},
                {"not_arrived", not_arrived},   {"away_abnormal", away_abnormal},
                {"pending_action", pending_action}, {"excused", excused},
                {"rest", rest},                 {"total_away_events", total_away_events},
                {"total_away_minutes", total_away_minutes}};
}

Json build_board_row(const BoardRowInput& in, BoardKpi& kpi) {
    const BoardEmployee& e = in.employee;
    const AttendanceRule& rule = in.rule;
    const BoardStoredRecord* s = in.stored;
    bool locked_stored = in.month_locked && s;

    Json row = Json::object();
    row["user_id"] = e.user_id;
    row["username"] = e.username;
    row["user_name"] = e.user_name;
    row["employee_no"] = e.employee_no;
    row["department_id"] = e.department_id;
    row["department_name"] = e.department_name;
    row["is_inactive"] = e.is_inactive;
    row["work_date"] = in.work_date;
    row["daily_id"] = s ? Json(s->id) : Json(nullptr);
    row["shift_id"] = rule.shift_id ? Json(*rule.shift_id) : Json(nullptr);
    std::string rule_shift_name = rule.is_rest_day ? "排休/节假日" : rule.shift_name;
    row["shift_name"] = locked_stored && !s->shift_name.empty() ? s->shift_name : rule_shift_name;
    row["shift_window"] = format_minute_of_day(rule.start_minute) + "-" + format_minute_of_day(rule.end_minute);
    row["rule_source"] = locked_stored && !s->rule_source.empty() ? s->rule_source : rule.rule_source;
    row["group_name"] = rule.group_name;
    row["signback_mode"] = rule.signback_mode;
    row["absent_review_mode"] = rule.absent_review_mode;

    if (locked_stored) {
        fill_from_locked_record(row, *s, in.live);
    } else {
        fill_from_live(row, in.live);
        if (in.month_locked) {
            row["settlement_state"] = "locked";
        } else if (s && s->manual_override) {
            row["status"] = s->manual_status.empty() ? s->status : s->manual_status;
            row["settlement_state"] = s->settlement_state;
        }
    }

    row["signback_status"] = s ? s->signback_status : std::string("pending");
    row["signback_seal"] = s ? s->signback_seal : std::string();
    row["result_version"] = s ? s->result_version : 0;
    row["signed_version"] = s ? s->signed_version : 0;
    row["manual_override"] = s ? s->manual_override : false;
    row["reviewed_by_name"] = s ? s->reviewer_name : std::string();
    row["review_note"] = s ? s->review_note : std::string();
    row["signback_required"] = signback_required(row, s != nullptr);

    RowFlags f = flags_of(row);
    row["sort_rank"] = sort_rank_of(row, f);
    if (f.rest) {
        ++kpi.rest;
    } else {
        ++kpi.expected;
        if (f.excused) {
            ++kpi.excused;
        } else if (f.arrived) {
            ++kpi.arrived;
            if (row["presence_state"] == "on_duty") ++kpi.on_duty;
            if (row["presence_state"] == "away_ongoing") ++kpi.away_ongoing;
        } else {
            ++kpi.not_arrived;
        }
    }
    if (row["away_abnormal"].get<bool>()) ++kpi.away_abnormal;
    if (f.needs_action) ++kpi.pending_action;
    kpi.total_away_events += row["away_count"].get<std::int64_t>();
    kpi.total_away_minutes += row["away_minutes"].get<std::int64_t>();
    return row;
}

bool board_row_kept(const Json& row, const std::optional<std::string>& query, const std::optional<std::string>& filter) {
    std::string needle = text::to_lower_unicode(text::trim(query.value_or("")));
    if (!needle.empty()) {
        bool found = false;
        for (const char* key : {"user_name", "username", "employee_no", "department_name"})
            found = found || text::to_lower_unicode(row[key].get_ref<const std::string&>()).find(needle) != std::string::npos;
        if (!found) return false;
    }
    std::string which = text::trimmed(filter.value_or("all"));
    RowFlags f = flags_of(row);
    if (which == "rest") return f.rest;
    if (which == "arrived") return f.arrived;
    if (which == "excused") return f.excused;
    if (which == "not_arrived") return !f.rest && !f.excused && !f.arrived;
    if (which == "away_ongoing") return row["presence_state"] == "away_ongoing";
    if (which == "away_abnormal") return row["away_abnormal"].get<bool>() || row["away_count"].get<std::int64_t>() > 0;
    if (which == "pending_action") return f.needs_action;
    return true;
}

void sort_board_rows(std::vector<Json>& rows) {
    // Each row's key is read once, not at every comparison: looking keys up in a row is the slow part.
    struct Keyed {
        std::tuple<int, std::int64_t, std::int64_t> key;
        std::size_t index;  // the original position breaks ties, which keeps the sort stable
        bool operator<(const Keyed& o) const { return std::tie(key, index) < std::tie(o.key, o.index); }
    };
    std::vector<Keyed> order;
    order.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Json& r = rows[i];
        order.push_back({{r["sort_rank"].get<int>(), -r["away_minutes"].get<std::int64_t>(),
                          r["user_id"].get<std::int64_t>()},
                         i});
    }
    std::sort(order.begin(), order.end());
    std::vector<Json> sorted;
    sorted.reserve(rows.size());
    for (const Keyed& k : order) sorted.push_back(std::move(rows[k.index]));
    rows = std::move(sorted);
}

}  // namespace tessaro::ta
