#pragma once
// Reading back a stored day evidence: its anomaly words, in their order.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessaro::ta {

// The texts of the array under "anomaly_flags" when the value is an object holding one (other items
// skipped); otherwise an empty list.
std::vector<std::string> anomaly_flags_of(const nlohmann::json& evidence);

}  // namespace tessaro::ta
