/*
 * Checks the type before each access, so stored evidence of an unexpected shape gives an empty or
 * shorter list instead of an nlohmann::json exception.
 */
#include "ta_punches/engine/evidence_flags.hpp"

namespace tessaro::ta {

std::vector<std::string> anomaly_flags_of(const nlohmann::json& evidence) {
    std::vector<std::string> flags;
    if (!evidence.is_object()) return flags;
    auto it = evidence.find("anomaly_flags");
    if (it == evidence.end() || !it->is_array()) return flags;
    for (const auto& item : *it)
        if (item.is_string()) flags.push_back(item.get<std::string>());
    return flags;
}

}  // namespace tessaro::ta
