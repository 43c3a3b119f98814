#pragma once
// Pieces shared by the readers of a package's parts: unsigned decimals as workbooks write them,
// attribute texts, the text of one element while it is open, and reading a part with an XML reader.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/xlsx/package.hpp"
#include "core/xlsx/relationships.hpp"
#include "core/xml/xml_events.hpp"

namespace tessaro::xlsx::part_reading {

using xml::Attribute;
using Attributes = std::span<const Attribute>;

// Digits with an optional "+" before them, within 32 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view s);

// The first attribute of that local name, as text.
std::optional<std::string> attribute_text(Attributes attributes, std::string_view name);

// The text of one element (all character data inside it), collected while the element is open.
struct TextCapture {
    bool started = false;
    bool done = false;
    std::size_t depth = 0;
    std::string text;

    void start(std::size_t d) {
        started = true;
        depth = d;
    }
    bool active() const { return started && !done; }
    void end(std::size_t d) {
        if (active() && d == depth) done = true;
    }
};

// The part parsed into the reader; false when it is absent or does not parse.
bool read_part_with(const Package& package, std::string_view part, xml::EventHandler& reader);
// The relationships of a relationships part, or none when the part is absent.
std::optional<RelationshipMap> read_relationships(const Package& package, std::string_view part, std::string_view base);
// The first of two part names that is present.
std::optional<std::string> read_either(const Package& package, std::string_view first, std::string_view second);

}  // namespace tessaro::xlsx::part_reading
