/*
 * Builds an employee's board row from the live evaluation and the stored record, adds it to the
 * running figures, and later searches, filters, orders and writes rows. make_board_row fills the
 * row first and classifies it last, so the flags, the rank and the sign-back rule judge the values
 * that will be shown, not the inputs. Typed and JSON rows are read through one view and sorted by
 * one kind of key, which keeps the two forms in agreement. The caller owns the figures and passes
 * the same object for every employee of a board.
 */
#include "ta_punches/board/board_rows.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "core/text.hpp"
#include "ta_punches/engine/evidence_flags.hpp"
#include "ta_punches/engine/local_clock.hpp"

namespace tessaro::ta {

namespace {

// What the flags, the sign-back rule, the search and the filter read of a row, from either form.
struct RowView {
    // Borrowed text: a view must not outlive its row, nor be read after one of these strings has
    // been reassigned.
    std::string_view status, settlement_state, first_in, presence_state, signback_mode;
    std::string_view user_name, username, employee_no, department_name;
    bool away_abnormal = false;
    bool is_mid_shift = false;
    std::int64_t away_count = 0;
};

// The initialisers go by position and nine neighbours are text, so a swapped pair would still
// compile. Keep the order of the members above.
RowView view_of(const BoardRow& r) {
    return RowView{r.status,    r.settlement_state, r.first_in,    r.presence_state, r.signback_mode, r.user_name,
                   r.username,  r.employee_no,      r.department_name, r.away_abnormal, r.is_mid_shift, r.away_count};
}

// Needs an object holding these twelve keys with exactly these types: the const subscript does not
// insert an absent key, and get_ref throws on a value that is not a string. The references point
// into the JSON row, so nothing is copied.
RowView view_of(const Json& row) {
    auto text = [&](const char* key) -> std::string_view { return row[key].get_ref<const std::string&>(); };
    return RowView{text("status"),          text("settlement_state"), text("first_in"),
                   text("presence_state"),  text("signback_mode"),    text("user_name"),
                   text("username"),        text("employee_no"),      text("department_name"),
                   row["away_abnormal"].get<bool>(), row["is_mid_shift"].get<bool>(),
                   row["away_count"].get<std::int64_t>()};
}

struct RowFlags {
    bool rest = false;
    bool excused = false;
    bool arrived = false;
    bool needs_action = false;
};

bool is_one_of(std::string_view s, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), s) != words.end();
}

// The flags are independent of one another, so a row with status "rest" and a first_in is both
// rest and arrived. Callers decide which of them wins by the order in which they test them.
RowFlags flags_of(const RowView& row) {
    bool arrived = !row.first_in.empty();
    // A missing punch in the middle of a shift needs action only once the employee has come in.
    // With status "missing_punch", is_mid_shift true and an empty first_in this is false; a
    // first_in of "08:55:00" makes it true.
    bool needs_action = row.settlement_state == "pending_review" || row.away_abnormal ||
                        is_one_of(row.status, {"late", "early_leave", "late_and_early", "absent"}) ||
                        (row.status == "missing_punch" && (!row.is_mid_shift || arrived));
    return RowFlags{row.status == "rest", is_one_of(row.status, {"leave", "trip", "field"}), arrived, needs_action};
}

// The first match decides and lower ranks are listed first, so the order of the tests is the
// priority. Someone late who is away at the moment gets 0, not 2, and someone who came in on a
// rest day with nothing to act on gets 3, not 6. Rank 5 is left for an expected employee who has
// not arrived and needs no action yet, such as one with a missing punch in mid-shift.
int sort_rank_of(const RowView& row, const RowFlags& f) {
    if (row.presence_state == "away_ongoing") return 0;
    if (row.away_abnormal || row.settlement_state == "pending_review") return 1;
    if (f.needs_action) return 2;
    if (f.arrived) return 3;
    if (f.excused) return 4;
    if (!f.rest) return 5;
    return 6;
}

// Without a stored record, or while the day is in progress, there is nothing to sign whatever the
// mode. A mode not named here falls through to true, so an unknown mode asks for a signature.
bool signback_required(const RowView& row, bool has_record) {
    if (!has_record || row.settlement_state == "in_progress") return false;
    if (row.signback_mode == "off" || row.signback_mode == "monthly") return false;
    // The list names the ordinary statuses, so a status it does not know counts as abnormal.
    // "late" requires a signature; "leave" does so only with an abnormal absence or a pending
    // review.
    if (row.signback_mode == "abnormal_only")
        return row.away_abnormal || row.settlement_state == "pending_review" ||
               !is_one_of(row.status, {"normal", "rest", "leave", "trip", "field"});
    return true;
}

// A row must pass both the search and the filter. A query that is absent or blank after trimming
// matches every row.
bool kept(const RowView& row, const std::optional<std::string>& query, const std::optional<std::string>& filter) {
    std::string needle = text::to_lower_unicode(text::trim(query.value_or("")));
    if (!needle.empty()) {
        bool found = false;
        // The needle may occur anywhere in one of the four fields, and both sides are lowered the
        // same way. Once a field matches, the short circuit spares lowering the rest.
        for (std::string_view field : {row.user_name, row.username, row.employee_no, row.department_name})
            found = found || text::to_lower_unicode(field).find(needle) != std::string::npos;
        if (!found) return false;
    }
    // The filter is trimmed but not lowered, so its words match in lower case only. A blank or
    // unknown filter reaches the last return and keeps the row.
    std::string which = text::trimmed(filter.value_or("all"));
    RowFlags f = flags_of(row);
    if (which == "rest") return f.rest;
    // Wider than the arrived figure: a rest or excused row with a first_in passes here, while
    // make_board_row counts it under rest or excused.
    if (which == "arrived") return f.arrived;
    if (which == "excused") return f.excused;
    if (which == "not_arrived") return !f.rest && !f.excused && !f.arrived;
    if (which == "away_ongoing") return row.presence_state == "away_ongoing";
    // Absences that were not abnormal also pass: a row with away_count 2 and away_abnormal false
    // is kept here but does not add to the away_abnormal figure.
    if (which == "away_abnormal") return row.away_abnormal || row.away_count > 0;
    if (which == "pending_action") return f.needs_action;
    return true;
}

// An absent moment becomes empty text, which flags_of then reads as not arrived when the field is
// first_in.
std::string time_text(const std::optional<std::int64_t>& moment) {
    return moment ? format_local_time(*moment) : std::string();
}

// An integer of the stored evidence that fits 64 bits.
std::optional<std::int64_t> evidence_integer(const Json& evidence, const char* key) {
    // On a value that is not an object find gives end(), so such evidence reads as holding
    // nothing.
    auto it = evidence.find(key);
    if (it == evidence.end() || !it->is_number_integer()) return std::nullopt;
    // The library also reports unsigned numbers as integers, and reading one above INT64_MAX as
    // signed would turn it negative. 9223372036854775808, one past the limit, therefore gives no
    // value.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return it->get<std::int64_t>();
}

// A 32-bit counter of the stored evidence when it holds an integer, else the live value.
std::int32_t evidence_counter(const Json& evidence, const char* key, std::int32_t live) {
    auto v = evidence_integer(evidence, key);
    return v ? static_cast<std::int32_t>(*v) : live;
}

// Copies the engine's result as it is, with moments turned into text. make_board_row may replace
// the status and the settlement state afterwards, so this has to run before those overrides.
void fill_from_live(BoardRow& row, const DailyResult& r) {
    row.first_in = time_text(r.first_in);
    row.last_out = time_text(r.last_out);
    row.is_mid_shift = r.is_mid_shift;
    row.presence_state = r.presence_state;
    row.status = r.status;
    row.settlement_state = r.settlement_state;
    row.work_minutes = r.work_minutes;
    row.late_minutes = r.late_minutes;
    row.late_seconds = r.late_seconds;
    row.early_leave_minutes = r.early_leave_minutes;
    row.overtime_minutes = r.overtime_minutes;
    row.away_count = r.away_count;
    row.away_minutes = r.away_minutes;
    row.away_abnormal_count = r.away_abnormal_count;
    row.away_abnormal = r.away_abnormal;
    row.ongoing_away_minutes = r.ongoing_away_minutes;
    row.latest_exit_capture_time = time_text(r.latest_exit_capture_time);
    row.anomaly_flags = r.anomaly_flags;
    row.raw_event_count = static_cast<std::int64_t>(r.events.size());
    row.effective_event_count = r.effective_event_count;
    row.folded_event_count = r.folded_event_count;
    row.bounce_ignored_count = r.bounce_ignored_count;
}

// A locked month shows what was stored; the live result fills only what the record cannot tell.
void fill_from_locked_record(BoardRow& row, const BoardStoredRecord& s, const DailyResult& r) {
    const Json& ev = s.evidence;
    row.first_in = s.first_in;
    row.last_out = s.last_out;
    // With this false, flags_of treats a stored missing punch as needing action even without a
    // first_in.
    row.is_mid_shift = false;
    // Empty and "unknown" both mean that the record cannot tell, so the live state stands in.
    row.presence_state = s.presence_state.empty() || s.presence_state == "unknown" ? std::string(r.presence_state)
                                                                                     : s.presence_state;
    row.status = s.status;
    // Fixed whatever the record holds, so a locked row cannot be flagged or ranked as
    // "pending_review".
    row.settlement_state = "locked";
    row.work_minutes = s.work_minutes;
    row.late_minutes = s.late_minutes;
    // Without seconds in the evidence they are derived from the minutes, so 7 minutes give 420.
    // The cast comes before the multiplication to have it done in 64 bits.
    row.late_seconds = evidence_integer(ev, "late_seconds").value_or(static_cast<std::int64_t>(s.late_minutes) * 60);
    row.early_leave_minutes = s.early_leave_minutes;
    row.overtime_minutes = s.overtime_minutes;
    row.away_count = s.away_count;
    row.away_minutes = s.away_minutes;
    row.away_abnormal_count = s.away_abnormal_count;
    row.away_abnormal = s.away_abnormal;
    // Stays 0 even where the presence state above is "away_ongoing"; the live running minutes are
    // not taken over.
    row.ongoing_away_minutes = 0;
    auto exit = ev.find("latest_exit_capture_time");
    row.latest_exit_capture_time = exit != ev.end() && exit->is_string() ? exit->get<std::string>() : std::string();
    row.anomaly_flags = anomaly_flags_of(ev);
    auto raw = evidence_integer(ev, "raw_event_count");
    // A negative stored count is treated like an absent one and gives way to the number of live
    // events.
    row.raw_event_count = raw && *raw >= 0 ? *raw : static_cast<std::int64_t>(r.events.size());
    row.effective_event_count = evidence_counter(ev, "effective_event_count", r.effective_event_count);
    row.folded_event_count = evidence_counter(ev, "folded_event_count", r.folded_event_count);
    row.bounce_ignored_count = evidence_counter(ev, "bounce_ignored_count", r.bounce_ignored_count);
}

// An absent value becomes null, so the row keeps its key.
Json optional_json(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

// The sort key of a row, read once per row rather than at every comparison.
using SortKey = std::tuple<int, std::int64_t, std::int64_t>;

// Computes the keys first, sorts small key and index pairs, then moves the rows into place, so
// whole rows are not swapped about during the sort.
template <class Row, class KeyOf>
void sort_by_key(std::vector<Row>& rows, KeyOf key_of) {
    struct Keyed {
        SortKey key;
        std::size_t index;  // the original position breaks ties, which keeps the sort stable
        bool operator<(const Keyed& o) const { return std::tie(key, index) < std::tie(o.key, o.index); }
    };
    std::vector<Keyed> order;
    order.reserve(rows.size());
    // The keys are taken while the rows are still intact; after the moves below a row can no
    // longer be read.
    for (std::size_t i = 0; i < rows.size(); ++i) order.push_back({key_of(rows[i]), i});
    std::sort(order.begin(), order.end());
    std::vector<Row> sorted;
    sorted.reserve(rows.size());
    // An index occurs once in the order, so no row is moved from twice.
    for (const Keyed& k : order) sorted.push_back(std::move(rows[k.index]));
    rows = std::move(sorted);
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

// The members follow ascending key order, as in write_board_row. A new figure has to go into its
// sorted place here and into json() as well, or the two forms differ.
void BoardKpi::write(http::JsonText& j) const {
    j.begin_object();
    j.member<"arrived">(arrived);
    j.member<"away_abnormal">(away_abnormal);
    j.member<"away_ongoing">(away_ongoing);
    j.member<"excused">(excused);
    j.member<"expected">(expected);
    j.member<"not_arrived">(not_arrived);
    j.member<"on_duty">(on_duty);
    j.member<"pending_action">(pending_action);
    j.member<"rest">(rest);
    j.member<"total_away_events">(total_away_events);
    j.member<"total_away_minutes">(total_away_minutes);
    j.end_object();
}

// Three sources are possible: the stored record in a locked month, the live result, or the live
// result under a reviewed status. Each call adds to `kpi`, so calling it twice for one employee
// counts that employee twice.
BoardRow make_board_row(const BoardRowInput& in, BoardKpi& kpi) {
    const BoardEmployee& e = in.employee;
    const AttendanceRule& rule = in.rule;
    const BoardStoredRecord* s = in.stored;
    // The lock alone is not enough: a locked month without a record for the day still has to show
    // the live result.
    bool locked_stored = in.month_locked && s;

    BoardRow row;
    row.user_id = e.user_id;
    row.username = e.username;
    row.user_name = e.user_name;
    row.employee_no = e.employee_no;
    row.department_id = e.department_id;
    row.department_name = e.department_name;
    row.is_inactive = e.is_inactive;
    row.work_date = in.work_date;
    if (s) row.daily_id = s->id;
    row.shift_id = rule.shift_id;
    // A rest day shows its own label in place of the shift's name. The conditional yields a
    // temporary in both cases, and binding it to a const reference keeps it alive to the end of
    // the function.
    const std::string& rule_shift_name = rule.is_rest_day ? std::string("排休/节假日") : rule.shift_name;
    // The stored name wins only in a locked month and only if it is not empty; otherwise the
    // current rule names the shift. The rule source follows the same pattern.
    row.shift_name = locked_stored && !s->shift_name.empty() ? s->shift_name : rule_shift_name;
    // Taken from the current rule even in a locked month, as are the group name and both modes
    // below.
    row.shift_window = format_minute_of_day(rule.start_minute) + "-" + format_minute_of_day(rule.end_minute);
    row.rule_source = locked_stored && !s->rule_source.empty() ? s->rule_source : rule.rule_source;
    row.group_name = rule.group_name;
    row.signback_mode = rule.signback_mode;
    row.absent_review_mode = rule.absent_review_mode;

    if (locked_stored) {
        fill_from_locked_record(row, *s, in.live);
    } else {
        fill_from_live(row, in.live);
        // Locked without a record: the live figures stay and only the state says that the month is
        // closed.
        if (in.month_locked) {
            row.settlement_state = "locked";
        } else if (s && s->manual_override) {
            // A review replaces the status and the settlement state alone; times, minutes and
            // counts remain live. An empty manual status falls back to the record's own status.
            row.status = s->manual_status.empty() ? s->status : s->manual_status;
            row.settlement_state = s->settlement_state;
        }
    }

    // Without a record the row reads "pending", with versions 0 and empty seal, reviewer and note
    // from the defaults of BoardRow.
    row.signback_status = s ? s->signback_status : std::string("pending");
    if (s) {
        row.signback_seal = s->signback_seal;
        row.result_version = s->result_version;
        row.signed_version = s->signed_version;
        row.manual_override = s->manual_override;
        row.reviewed_by_name = s->reviewer_name;
        row.review_note = s->review_note;
    }
    // Taken once the viewed fields have their final values. An earlier view would miss the
    // overrides and could point at text that a later assignment released.
    const RowView view = view_of(row);
    row.signback_required = signback_required(view, s != nullptr);

    RowFlags f = flags_of(view);
    row.sort_rank = sort_rank_of(view, f);
    // A row lands in exactly one of rest, excused, arrived and not_arrived, and the last three add
    // up to expected. Of 10 rows with 2 at rest, 1 excused and 6 arrived, expected is 8 and
    // not_arrived is 1. Someone who came in on a rest day counts as rest only.
    if (f.rest) {
        ++kpi.rest;
    } else {
        ++kpi.expected;
        if (f.excused) {
            ++kpi.excused;
        } else if (f.arrived) {
            ++kpi.arrived;
            // Both are parts of arrived. A presence state other than these two adds to neither, so
            // their sum can be below arrived.
            if (row.presence_state == "on_duty") ++kpi.on_duty;
            if (row.presence_state == "away_ongoing") ++kpi.away_ongoing;
        } else {
            ++kpi.not_arrived;
        }
    }
    // From here on rest and excused rows count too, so these figures are not parts of expected.
    if (row.away_abnormal) ++kpi.away_abnormal;
    if (f.needs_action) ++kpi.pending_action;
    kpi.total_away_events += row.away_count;
    kpi.total_away_minutes += row.away_minutes;
    return row;
}

// The keys are a contract within this code as well: view_of and sort_board_rows read the JSON form
// back by these names and types.
Json board_row_json(const BoardRow& r) {
    Json row = Json::object();
    row["user_id"] = r.user_id;
    row["username"] = r.username;
    row["user_name"] = r.user_name;
    row["employee_no"] = r.employee_no;
    row["department_id"] = r.department_id;
    row["department_name"] = r.department_name;
    row["is_inactive"] = r.is_inactive;
    row["work_date"] = r.work_date;
    row["daily_id"] = optional_json(r.daily_id);
    row["shift_id"] = optional_json(r.shift_id);
    row["shift_name"] = r.shift_name;
    row["shift_window"] = r.shift_window;
    row["rule_source"] = r.rule_source;
    row["group_name"] = r.group_name;
    row["signback_mode"] = r.signback_mode;
    row["absent_review_mode"] = r.absent_review_mode;
    row["first_in"] = r.first_in;
    row["last_out"] = r.last_out;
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
    row["latest_exit_capture_time"] = r.latest_exit_capture_time;
    row["anomaly_flags"] = r.anomaly_flags;
    row["raw_event_count"] = r.raw_event_count;
    row["effective_event_count"] = r.effective_event_count;
    row["folded_event_count"] = r.folded_event_count;
    row["bounce_ignored_count"] = r.bounce_ignored_count;
    row["signback_status"] = r.signback_status;
    row["signback_seal"] = r.signback_seal;
    row["result_version"] = r.result_version;
    row["signed_version"] = r.signed_version;
    row["manual_override"] = r.manual_override;
    row["reviewed_by_name"] = r.reviewed_by_name;
    row["review_note"] = r.review_note;
    row["signback_required"] = r.signback_required;
    row["sort_rank"] = r.sort_rank;
    return row;
}

// Writes the fields that board_row_json puts into its object, so a field added to or renamed in
// one must change in the other, at its sorted place here.
void write_board_row(http::JsonText& j, const BoardRow& r) {
    // The keys in ascending byte order, as the document lists them.
    j.begin_object();
    j.member<"absent_review_mode">(r.absent_review_mode);
    j.key<"anomaly_flags">();
    // Written even when there are no flags, which gives an empty array rather than an absent key.
    j.begin_array();
    for (const auto& flag : r.anomaly_flags) j.value(flag);
    j.end_array();
    j.member<"away_abnormal">(r.away_abnormal);
    j.member<"away_abnormal_count">(r.away_abnormal_count);
    j.member<"away_count">(r.away_count);
    j.member<"away_minutes">(r.away_minutes);
    j.member<"bounce_ignored_count">(r.bounce_ignored_count);
    j.member<"daily_id">(r.daily_id);
    j.member<"department_id">(r.department_id);
    j.member<"department_name">(r.department_name);
    j.member<"early_leave_minutes">(r.early_leave_minutes);
    j.member<"effective_event_count">(r.effective_event_count);
    j.member<"employee_no">(r.employee_no);
    j.member<"first_in">(r.first_in);
    j.member<"folded_event_count">(r.folded_event_count);
    j.member<"group_name">(r.group_name);
    j.member<"is_inactive">(r.is_inactive);
    j.member<"is_mid_shift">(r.is_mid_shift);
    j.member<"last_out">(r.last_out);
    j.member<"late_minutes">(r.late_minutes);
    j.member<"late_seconds">(r.late_seconds);
    j.member<"latest_exit_capture_time">(r.latest_exit_capture_time);
    j.member<"manual_override">(r.manual_override);
    j.member<"ongoing_away_minutes">(r.ongoing_away_minutes);
    j.member<"overtime_minutes">(r.overtime_minutes);
    j.member<"presence_state">(r.presence_state);
    j.member<"raw_event_count">(r.raw_event_count);
    j.member<"result_version">(r.result_version);
    j.member<"review_note">(r.review_note);
    j.member<"reviewed_by_name">(r.reviewed_by_name);
    j.member<"rule_source">(r.rule_source);
    j.member<"settlement_state">(r.settlement_state);
    j.member<"shift_id">(r.shift_id);
    j.member<"shift_name">(r.shift_name);
    j.member<"shift_window">(r.shift_window);
    j.member<"signback_mode">(r.signback_mode);
    j.member<"signback_required">(r.signback_required);
    j.member<"signback_seal">(r.signback_seal);
    j.member<"signback_status">(r.signback_status);
    j.member<"signed_version">(r.signed_version);
    j.member<"sort_rank">(r.sort_rank);
    j.member<"status">(r.status);
    j.member<"user_id">(r.user_id);
    j.member<"user_name">(r.user_name);
    j.member<"username">(r.username);
    j.member<"work_date">(r.work_date);
    j.member<"work_minutes">(r.work_minutes);
    j.end_object();
}

Json build_board_row(const BoardRowInput& in, BoardKpi& kpi) { return board_row_json(make_board_row(in, kpi)); }

bool board_row_kept(const BoardRow& row, const std::optional<std::string>& query,
                    const std::optional<std::string>& filter) {
    return kept(view_of(row), query, filter);
}

bool board_row_kept(const Json& row, const std::optional<std::string>& query, const std::optional<std::string>& filter) {
    return kept(view_of(row), query, filter);
}

void sort_board_rows(std::vector<BoardRow>& rows) {
    sort_by_key(rows, [](const BoardRow& r) {
        // Negating the minutes makes an ascending sort list the longest absence first: with equal
        // ranks, 45 minutes gives -45 and precedes 10 minutes with -10. Widening first keeps the
        // negation from overflowing 32 bits.
        return SortKey{r.sort_rank, -static_cast<std::int64_t>(r.away_minutes), r.user_id};
    });
}

void sort_board_rows(std::vector<Json>& rows) {
    sort_by_key(rows, [](const Json& r) {
        // Needs these three keys as numbers, as board_row_json writes them.
        return SortKey{r["sort_rank"].get<int>(), -r["away_minutes"].get<std::int64_t>(),
                       r["user_id"].get<std::int64_t>()};
    });
}

}  // namespace tessaro::ta
