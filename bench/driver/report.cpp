/*
 * Collects measures and writes them out as a text table and as JSON. References and figures lie in
 * two lists in the order they were added. A figure names its reference by key, and the key is
 * looked up only when the output is made, so either may be added first. A ratio that cannot be
 * formed appears as a dash in the table and as null in the JSON.
 */
#include "driver/report.hpp"

#include <cstdio>

namespace tessaro::bench {

namespace {

// Fewer decimals for larger values: 1234.6 gives "1235", 56.78 gives "56.8" and 0.456 gives
// "0.46".
std::string fixed(double v) {
    char buf[64];
    if (v >= 1000)
        std::snprintf(buf, sizeof buf, "%.0f", v);
    else if (v >= 10)
        std::snprintf(buf, sizeof buf, "%.1f", v);
    else
        std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

std::string opt(const std::optional<double>& v) {
    return v ? fixed(*v) : "-";
}

std::string pad(const std::string& s, std::size_t width) {
    // Width in characters, not bytes: labels may hold non-ASCII text.
    std::size_t chars = 0;
    // In UTF-8 the bytes after a character's first have 10 as their top bits and are not counted,
    // so "é" (C3 A9) counts once. Text that is too long is not cut and pushes the later columns
    // right.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++chars;
    return chars >= width ? s : s + std::string(width - chars, ' ');
}

nlohmann::json measure_json(const Measure& m) {
    nlohmann::json j{
        {"key", m.key}, {"label", m.label}, {"unit", m.unit}, {"value", m.value}, {"rounds", m.rounds}};
    if (m.p50_ms) j["p50_ms"] = *m.p50_ms;
    if (m.p99_ms) j["p99_ms"] = *m.p99_ms;
    if (!m.extra.empty()) j["extra"] = m.extra;
    return j;
}

}  // namespace

// The value is the rate of the median round, while `rounds` keeps the rate of each one.
Measure measure_of(std::string key, std::string label, std::string unit, const Summary& s,
                   bool with_latency) {
    Measure m{std::move(key), std::move(label), std::move(unit), s.median.rate};
    if (with_latency) {
        m.p50_ms = s.median.p50_ms;
        m.p99_ms = s.median.p99_ms;
    }
    for (const auto& r : s.rounds) m.rounds.push_back(r.rate);
    return m;
}

// References are searched first and win if a figure has the same key. The pointer leads into a
// vector, so it must not be kept past the next add.
const Measure* Report::find(const std::string& key) const {
    for (const auto& r : references_)
        if (r.key == key) return &r;
    for (const auto& f : figures_)
        if (f.measure.key == key) return &f.measure;
    return nullptr;
}

// A value of 500 against a reference of 200 with scale 2 gives 500 / 400 = 1.25. Values of zero or
// below on either side give no ratio.
std::optional<double> Report::ratio(const Figure& f) const {
    if (!f.reference) return std::nullopt;
    const Measure* ref = find(*f.reference);
    if (!ref || ref->value <= 0 || f.measure.value <= 0) return std::nullopt;
    return f.measure.value / (ref->value * f.reference_scale);
}

std::string Report::table() const {
    std::string out;
    auto row = [&](const std::vector<std::string>& cells) {
        // One width per column, so a row may have fewer than eight cells but not more. The dashes
        // below repeat these numbers and must change with them.
        static const std::size_t widths[] = {44, 12, 9, 9, 9, 40, 12, 7};
        std::string line;
        for (std::size_t i = 0; i < cells.size(); ++i) line += pad(cells[i], widths[i]) + " ";
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    };
    row({"figure", "value", "unit", "p50 ms", "p99 ms", "reference", "ref value", "ratio"});
    row({std::string(44, '-'), std::string(12, '-'), std::string(9, '-'), std::string(9, '-'),
         std::string(9, '-'), std::string(40, '-'), std::string(12, '-'), std::string(7, '-')});
    for (const auto& f : figures_) {
        const Measure* ref = f.reference ? find(*f.reference) : nullptr;
        row({f.measure.label, fixed(f.measure.value), f.measure.unit, opt(f.measure.p50_ms),
             opt(f.measure.p99_ms), ref ? ref->label : "-", ref ? fixed(ref->value) + " " + ref->unit : "-",
             opt(ratio(f))});
    }
    out += "\nreferences\n";
    for (const auto& r : references_) row({r.label, fixed(r.value), r.unit, opt(r.p50_ms), opt(r.p99_ms)});
    return out;
}

nlohmann::json Report::json(const nlohmann::json& settings) const {
    nlohmann::json figures = nlohmann::json::array(), references = nlohmann::json::array();
    for (const auto& f : figures_) {
        auto j = measure_json(f.measure);
        // The key is written even when no measure has it; in that case only the ratio is null.
        j["reference"] = f.reference ? nlohmann::json(*f.reference) : nlohmann::json();
        auto r = ratio(f);
        j["ratio"] = r ? nlohmann::json(*r) : nlohmann::json();
        figures.push_back(std::move(j));
    }
    for (const auto& r : references_) references.push_back(measure_json(r));
    // Each inner pair begins with a string, so the library builds an object with three keys and
    // not an array.
    return {{"settings", settings}, {"figures", figures}, {"references", references}};
}

}  // namespace tessaro::bench
