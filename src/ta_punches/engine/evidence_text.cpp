/*
 * Keeps the evidence as text and parses it only when someone asks for the document. Text given to
 * from_text is stored as it is, while a given document is dumped at once, so the text is there in
 * both cases and is what comparison uses.
 */
#include "ta_punches/engine/evidence_text.hpp"

#include "core/json.hpp"

namespace tessaro::ta {

DayEvidence DayEvidence::from_text(std::string text) {
    DayEvidence e;
    e.text_ = std::move(text);
    return e;
}

// Relies on text_ being declared before document_: members are initialised in that order, so the
// dump happens before the document is moved away.
DayEvidence::DayEvidence(nlohmann::json document) : text_(dump_json(document)), document_(std::move(document)) {}

DayEvidence& DayEvidence::operator=(nlohmann::json document) {
    text_ = dump_json(document);
    document_ = std::move(document);
    return *this;
}

const nlohmann::json& DayEvidence::document() const {
    // With exceptions turned off, malformed text gives a discarded value, which is no object, so
    // lookups by key then return null.
    if (!document_) document_ = nlohmann::json::parse(text_, nullptr, false);
    return *document_;
}

const nlohmann::json& DayEvidence::operator[](std::string_view key) const {
    // Static, so that the returned reference stays valid after the call.
    static const nlohmann::json kNone;
    const nlohmann::json& d = document();
    if (!d.is_object()) return kNone;
    auto it = d.find(key);
    return it == d.end() ? kNone : *it;
}

}  // namespace tessaro::ta
