/*
 * Turns a finished period summary into a response body that is produced while it is read. A
 * generator closure returns the next piece of text, and PieceSource copies it into the reader's
 * buffers, asking for another piece once the last is used up. The JSON and CSV generators differ
 * only in the text they make; both hold the summary by shared pointer, so it lives as long as the
 * body does. An empty piece means the end, so a generator must not return one while text is still
 * to come.
 */
#include "ta_punches/reports/summary_output.hpp"

#include <cstring>
#include <functional>

#include "core/text.hpp"

namespace tessaro::ta {

namespace {

constexpr std::size_t kRowsPerPiece = 64;

// The leading byte-order mark lets spreadsheet programs recognise UTF-8. The 27 titles must stay
// in the order in which csv_line writes its fields.
constexpr std::string_view kCsvHead =
    "\xEF\xBB\xBF"
    "工号,姓名,账号状态,部门,是否满勤,应勤天数,已核算应勤,未核算天数,实勤天数,正常工作日,休息日加班天,"
    "异常人天,迟到次数,迟到分钟,早退次数,缺卡次数,旷工天数,请假天数,出差天数,外出天数,班内离岗次,"
    "累计离岗(分),离岗超阈值次,累计工时(h),加班工时(h),已回签天数,回签率(%)\n";

// Gives the pieces a generator makes, in order; an empty piece ends the body.
class PieceSource final : public http::BodySource {
public:
    explicit PieceSource(std::function<std::string()> next) : next_(std::move(next)) {}

    // Copies at most one piece's remainder per call, so a short read is normal and does not mean
    // the end. The buffer must not be empty, since a result of 0 is read as the end.
    std::optional<std::size_t> read(std::span<char> out) override {
        while (at_ == piece_.size()) {
            // Once the end is seen the generator is not called again, and further reads keep
            // returning 0.
            if (done_) return 0;
            piece_ = next_();
            at_ = 0;
            if (piece_.empty()) {
                done_ = true;
                return 0;
            }
        }
        const std::size_t n = std::min(out.size(), piece_.size() - at_);
        std::memcpy(out.data(), piece_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    std::function<std::string()> next_;
    std::string piece_;
    std::size_t at_ = 0;
    bool done_ = false;
};

// Invalid UTF-8 in a name is written as the replacement character; the library's default handling
// would throw in the middle of the answer.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

void number(std::string& out, std::int64_t v) {
    out.append(std::to_string(v));
    out.push_back(',');
}

// Goes through the JSON writer so that a number looks the same in both formats, such as 8.0.
// Unlike number, it adds no comma, so the caller does.
void decimal(std::string& out, double v) {
    out.append(dump(Json(v)));
}

void csv_line(std::string& out, const SummaryEmployee& e) {
    const EmployeePeriodCounters& c = e.counters;
    // Hours and the sign-back rate are taken from the JSON row, which keeps the CSV in step with
    // the values the console shows.
    const Json row = summary_employee_json(e);
    out.append(text::csv_field(e.employee_no)).push_back(',');
    out.append(text::csv_field(e.user_name)).push_back(',');
    out.append(e.inactive ? "已离职/停用" : "在职").push_back(',');
    out.append(text::csv_field(e.department_name)).push_back(',');
    out.append(e.full_attendance ? "满勤" : "—").push_back(',');
    for (std::int64_t v : {std::int64_t{c.expected}, std::int64_t{c.settled}, std::int64_t{c.uncomputed},
                           std::int64_t{c.worked()}, std::int64_t{c.normal}, std::int64_t{c.rest_overtime},
                           std::int64_t{c.abnormal}, std::int64_t{c.late_days}, std::int64_t{c.late_minutes},
                           std::int64_t{c.early_days}, std::int64_t{c.missing}, std::int64_t{c.absent},
                           std::int64_t{c.leave}, std::int64_t{c.trip}, std::int64_t{c.field},
                           std::int64_t{c.away_count}, std::int64_t{c.away_minutes},
                           std::int64_t{c.away_abnormal_count}})
        number(out, v);
    decimal(out, row["work_hours"].get<double>());
    out.push_back(',');
    decimal(out, row["overtime_hours"].get<double>());
    out.push_back(',');
    number(out, c.signed_back);
    decimal(out, row["signback_rate"].get<double>());
    out.push_back('\n');
}

}  // namespace

std::shared_ptr<http::BodySource> monthly_summary_json_source(std::shared_ptr<const MonthlySummary> s) {
    // Stage 0: the head up to the first item; 1: items; 2: the tail.
    struct State {
        int stage = 0;
        std::size_t next = 0;
    };
    // Shared by pointer because the closure is stored in a std::function, whose copies must
    // advance the same position.
    auto state = std::make_shared<State>();
    return std::make_shared<PieceSource>([s, state]() -> std::string {
        std::string out;
        if (state->stage == 0) {
            Json options = Json::array();
            for (const DepartmentOption& o : s->department_options)
                options.push_back(Json{{"id", o.id}, {"name", o.name}});
            // The object is put together by hand, so keys, commas and brackets have to match
            // across the stages; the array opened at the end of this one is closed by the tail.
            out.append("{\"department_options\":").append(dump(options)).append(",\"departments\":[");
            for (std::size_t i = 0; i < s->departments.size(); ++i) {
                if (i) out.push_back(',');
                out.append(dump(monthly_summary_row_json(s->departments[i])));
            }
            out.append("],\"from\":").append(dump(Json(s->from)));
            out.append(",\"is_trial\":").append(s->is_trial ? "true" : "false").append(",\"items\":[");
            state->stage = 1;
            return out;
        }
        if (state->stage == 1) {
            // With 150 items the pieces hold 64, 64 and 22 rows.
            const std::size_t end = std::min(s->items.size(), state->next + kRowsPerPiece);
            for (; state->next < end; ++state->next) {
                // The test uses the overall index, so a piece after the first starts with the
                // comma that joins it to the previous one.
                if (state->next) out.push_back(',');
                out.append(dump(summary_employee_json(s->items[state->next])));
            }
            if (state->next == s->items.size()) state->stage = 2;
            // With no items this piece would be empty and end the body early, so control falls
            // through to the tail in the same call.
            if (!out.empty()) return out;
        }
        if (state->stage == 2) {
            out.append("],\"overview\":").append(dump(summary_overview_json(s->overview, s->items.size())));
            out.append(",\"to\":").append(dump(Json(s->to))).push_back('}');
            state->stage = 3;
            return out;
        }
        // Reached after the tail has gone out; the empty string ends the body.
        return out;
    });
}

std::shared_ptr<http::BodySource> monthly_summary_csv_source(std::shared_ptr<const MonthlySummary> s) {
    auto next = std::make_shared<std::size_t>(0);
    auto head_sent = std::make_shared<bool>(false);
    return std::make_shared<PieceSource>([s, next, head_sent]() -> std::string {
        std::string out;
        if (!*head_sent) {
            *head_sent = true;
            out.append(kCsvHead);
        }
        // The header shares a piece with the first rows, so a summary without employees still
        // yields the header line. The call after the last row returns an empty string and ends the
        // body.
        const std::size_t end = std::min(s->items.size(), *next + kRowsPerPiece);
        for (; *next < end; ++*next) csv_line(out, s->items[*next]);
        return out;
    });
}

std::string monthly_summary_file_name(const MonthlySummary& s) {
    return "attendance-hours-" + s.from + "-to-" + s.to + (s.is_trial ? "-trial" : "-official") + ".csv";
}

std::string drain_body(http::BodySource& source) {
    std::string out;
    char buf[16384];
    while (auto n = source.read(std::span<char>(buf, sizeof buf))) {
        if (*n == 0) break;
        out.append(buf, *n);
    }
    return out;
}

}  // namespace tessaro::ta
