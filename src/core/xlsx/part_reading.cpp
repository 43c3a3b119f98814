/*
 * Turns parts and attribute values into values the workbook readers can use, reporting failure
 * through an empty optional or false. Part text comes from Package::read_text, so an oversized or
 * non-UTF-8 part counts as missing here too.
 */
#include "core/xlsx/part_reading.hpp"

#include <limits>

namespace tessaro::xlsx::part_reading {

std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    // Nineteen digits reach at most 10^19 - 1, below 2^64, so the loop cannot overflow before the
    // 32-bit test; leading zeros count towards the nineteen.
    if (s.empty() || s.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return v;
}

std::optional<std::string> attribute_text(Attributes attributes, std::string_view name) {
    const Attribute* a = xml::find_attribute(attributes, name);
    return a ? std::optional<std::string>(std::string(a->value)) : std::nullopt;
}

bool read_part_with(const Package& package, std::string_view part, xml::EventHandler& reader) {
    auto text = package.read_text(part);
    // On false the reader may already hold events from before the error, so callers must discard
    // what it gathered.
    return text && xml::parse_xml(*text, reader);
}

std::optional<RelationshipMap> read_relationships(const Package& package, std::string_view part, std::string_view base) {
    auto text = package.read_text(part);
    if (!text) return std::nullopt;
    return parse_relationships(*text, base);
}

std::optional<std::string> read_either(const Package& package, std::string_view first, std::string_view second) {
    if (auto t = package.read_text(first)) return t;
    return package.read_text(second);
}

}  // namespace tessaro::xlsx::part_reading
