#pragma once
// The away report's events as the CSV file "away-report.csv": a byte-order mark, the header line and
// one line per event, fields joined by "," and every line ended by a line feed. The texts a person
// typed (employee number, name, department, devices, exemption reason) are always quoted, with quotes
// doubled; dates, times and numbers are written plain.

#include <string>

#include "core/json.hpp"

namespace tessaro::ta {

// `report` is the object of build_away_report; a text missing from a row counts as empty, a missing
// duration as 0.
std::string away_report_csv(const Json& report);

}  // namespace tessaro::ta
