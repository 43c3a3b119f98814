#pragma once
// Reading an XML document as a stream of events, with namespaces, for documents that come from
// outside. Elements and attributes are reported by their local names (prefixes and namespace URIs
// are dropped), so readers match `r:id` as `id`. A document type declaration ends the parse as a
// failure before any of it is processed: no entity is declared, expanded or fetched, and nothing is
// loaded from the network. Memory stays proportional to the nesting depth, not to the document.

#include <span>
#include <string_view>

namespace tessaro::xml {

struct Attribute {
    std::string_view name;  // local name
    std::string_view value;
};

class EventHandler {
public:
    virtual ~EventHandler() = default;
    virtual void start_element(std::string_view name, std::span<const Attribute> attributes) = 0;
    virtual void end_element(std::string_view name) = 0;
    // Character data in pieces (text, CDATA, resolved character references), in document order.
    virtual void text(std::string_view chars) = 0;
};

// The first attribute of that local name.
const Attribute* find_attribute(std::span<const Attribute> attributes, std::string_view name);

// Feeds the handler; false when the document is not well-formed or carries a document type
// declaration (the handler may then have seen a part of it).
bool parse_xml(std::string_view document, EventHandler& handler);

}  // namespace tessaro::xml
