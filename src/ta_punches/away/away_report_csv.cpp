/*
 * Renders the events list of a finished away report as CSV text, row by row, reading each value
 * from the JSON by its key. The helpers replace a missing or wrongly typed value with a default,
 * so one odd row does not stop the export. The keys must match those event_row writes.
 */
#include "ta_punches/away/away_report_csv.hpp"

#include <cstdint>
#include <string_view>

namespace tessaro::ta {

namespace {

// The UTF-8 byte-order mark, by which spreadsheet programs recognise the encoding of the Chinese
// text.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Twelve columns, in the same order as the appends in away_report_csv; change both together.
constexpr std::string_view kHeader =
    "日期,工号,姓名,部门,外出时间,返岗时间,外出设备,返岗设备,净离岗时长(分钟),状态,豁免原因,钉钉行政推送\n";

// Null and values of another type also give an empty text, since reading them as a string would
// throw.
std::string text_of(const Json& row, const char* key) {
    auto it = row.find(key);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Commas and line breaks inside the quotes stay part of the field. The value A"B is written as
// "A""B".
void quoted(std::string& out, const std::string& value) {
    out.push_back('"');
    for (char c : value) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

// Any status not named here, an empty one included, is labelled as a normal return.
std::string_view status_label(const std::string& status) {
    if (status == "ongoing") return "当前离岗中";
    if (status == "abnormal") return "离岗超时异常";
    if (status == "exempted") return "已审批豁免";
    return "正常返岗";
}

// A fraction or a number stored as text counts as 0.
std::int64_t minutes_of(const Json& row) {
    auto it = row.find("duration_minutes");
    if (it == row.end() || !it->is_number_integer()) return 0;
    return it->get<std::int64_t>();
}

}  // namespace

std::string away_report_csv(const Json& report) {
    std::string out(kBom);
    out.append(kHeader);
    auto events = report.find("events");
    // Without an events array the file is still valid: mark and header only.
    if (events == report.end() || !events->is_array()) return out;
    for (const Json& row : *events) {
        std::string return_time = text_of(row, "return_time");
        out.append(text_of(row, "work_date")).push_back(',');
        quoted(out, text_of(row, "employee_no"));
        out.push_back(',');
        quoted(out, text_of(row, "user_name"));
        out.push_back(',');
        quoted(out, text_of(row, "department_name"));
        out.push_back(',');
        out.append(text_of(row, "out_time")).push_back(',');
        // An empty return time marks an open event, which gets a fixed text instead of a blank
        // field.
        out.append(return_time.empty() ? std::string("尚未返岗") : return_time).push_back(',');
        quoted(out, text_of(row, "out_device_name"));
        out.push_back(',');
        quoted(out, text_of(row, "in_device_name"));
        out.push_back(',');
        out.append(std::to_string(minutes_of(row))).push_back(',');
        out.append(status_label(text_of(row, "status"))).push_back(',');
        quoted(out, text_of(row, "exempt_reason"));
        out.push_back(',');
        out.append(text_of(row, "notified_at")).push_back('\n');
    }
    return out;
}

}  // namespace tessaro::ta
