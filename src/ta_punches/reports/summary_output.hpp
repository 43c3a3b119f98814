#pragma once
// The period summary as the console receives it: the JSON object, or the CSV file of its employee
// rows. Both are written piece by piece from the summary while the answer is sent (a few rows at a
// time), so an answer holds no second copy of the whole report besides the summary itself.

#include <memory>
#include <string>

#include "core/http/response.hpp"
#include "ta_punches/reports/period_summary.hpp"

namespace tessaro::ta {

// The object's keys in ascending byte order: "department_options", "departments", "from", "is_trial",
// "items", "overview", "to"; the same bytes as the whole object serialised at once.
std::shared_ptr<http::BodySource> monthly_summary_json_source(std::shared_ptr<const MonthlySummary> summary);

// The byte-order mark, the header line and one line per employee row, each ended by a line feed.
std::shared_ptr<http::BodySource> monthly_summary_csv_source(std::shared_ptr<const MonthlySummary> summary);

// "attendance-hours-<from>-to-<to>-trial.csv", or "-official" when no expected day is uncomputed.
std::string monthly_summary_file_name(const MonthlySummary& summary);

// The whole text of a source, for callers that need it at once.
std::string drain_body(http::BodySource& source);

}  // namespace tessaro::ta
