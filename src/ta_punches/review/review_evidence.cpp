/*
 * Folds one manual review decision into a day's stored evidence and returns the new JSON document,
 * leaving the storing to the caller.
 */
#include "ta_punches/review/review_evidence.hpp"

namespace tessaro::ta {

Json reviewed_evidence(std::string_view stored_text, const ReviewEntry& e) {
    // With exceptions switched off, a syntax error gives a discarded value instead of a throw, and
    // the next line can replace it.
    Json evidence = Json::parse(stored_text, nullptr, false);
    if (evidence.is_discarded()) evidence = Json::object();
    if (!evidence.is_object()) return evidence;
    if (!evidence.contains("review_history")) evidence["review_history"] = Json::array();
    Json& history = evidence["review_history"];
    if (history.is_array())
        history.push_back(Json{{"actor_id", e.actor_id},
                               {"actor_name", e.actor_name},
                               {"result_version", e.result_version},
                               {"action", e.action},
                               {"from_status", e.from_status},
                               {"to_status", e.to_status},
                               {"note", e.note},
                               {"locked_correction", e.locked_correction},
                               {"at", e.at}});
    evidence["manual_override"] = true;
    // A later review overwrites this status, while an array history keeps the earlier decisions.
    evidence["manual_status"] = e.to_status;
    return evidence;
}

}  // namespace tessaro::ta
