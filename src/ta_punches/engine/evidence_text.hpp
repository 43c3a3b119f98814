#pragma once
// A day's evidence record as the day evaluation leaves it: its JSON text, written once (the text
// the day recompute stores, byte for byte), and the document of that text, made on first use for
// callers that read the evidence by key. Assigning a document makes it the evidence.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessaro::ta {

class DayEvidence {
public:
    // No evidence: the document null.
    DayEvidence() = default;
    static DayEvidence from_text(std::string text);
    explicit DayEvidence(nlohmann::json document);
    DayEvidence& operator=(nlohmann::json document);

    // The compact text, as dump_json writes the document.
    const std::string& text() const { return text_; }
    // The document; reading it by key the first time parses the text (not safe for two threads at
    // once on the same evidence, unlike reading a document).
    const nlohmann::json& document() const;
    operator const nlohmann::json&() const { return document(); }

    bool is_object() const { return text_.starts_with('{'); }
    // The member of that name; null when the document is no object or has none.
    const nlohmann::json& operator[](std::string_view key) const;

    friend bool operator==(const DayEvidence& a, const DayEvidence& b) { return a.text_ == b.text_; }
    friend std::ostream& operator<<(std::ostream& os, const DayEvidence& e) { return os << e.text_; }

private:
    std::string text_ = "null";
    mutable std::optional<nlohmann::json> document_;
};

}  // namespace tessaro::ta
