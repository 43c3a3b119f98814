// The streaming XML reader: local names, text, and documents it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/xml/xml_events.hpp"

namespace tessaro::xml {
namespace {

// Each event is flattened into one string with a prefix, "<" for a start, "/" for an end and "#"
// for text, so a whole parse can be compared with a plain list.
class Recorder : public EventHandler {
public:
    std::vector<std::string> events;
    void start_element(std::string_view name, std::span<const Attribute> attributes) override {
        std::string e = "<" + std::string(name);
        for (const auto& a : attributes) e += " " + std::string(a.name) + "=" + std::string(a.value);
        events.push_back(e);
    }
    void end_element(std::string_view name) override { events.push_back("/" + std::string(name)); }
    void text(std::string_view chars) override {
        // A parser may deliver one run of text in several calls, so neighbouring pieces are joined
        // and the expected lists don't depend on where it splits.
        if (!events.empty() && events.back().starts_with("#")) events.back() += chars;
        else events.push_back("#" + std::string(chars));
    }
};

TEST(XmlEvents, ReportsLocalNamesWithoutPrefixesOrNamespaceDeclarations) {
    Recorder r;
    // The text of b combines an escaped "<" with a CDATA section and arrives as "t<<c>".
    ASSERT_TRUE(parse_xml(R"(<?xml version="1.0"?><x:a xmlns:x="urn:x" xmlns:r="urn:r" r:id="7" plain="&amp;&#x41;"><x:b>t&lt;<![CDATA[<c>]]></x:b></x:a>)", r));
    std::vector<std::string> want{"<a id=7 plain=&A", "<b", "#t<<c>", "/b", "/a"};
    EXPECT_EQ(r.events, want);
}

TEST(XmlEvents, RefusesDocumentTypesAndMalformedText) {
    const char* laughs = R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">]><lolz>&lol2;</lolz>)";
    const char* external = R"(<?xml version="1.0"?><!DOCTYPE a SYSTEM "file:///etc/passwd"><a/>)";
    for (const char* doc : {laughs, external, "<a><b></a>", "<a>&undefined;</a>", "", "text"}) {
        Recorder r;
        EXPECT_FALSE(parse_xml(doc, r)) << doc;
        // The root element lolz itself contains "lol", so the document must be refused before its
        // first element is reported, not merely before the entity expands.
        for (const auto& e : r.events) EXPECT_EQ(e.find("lol"), std::string::npos);
    }
}

}  // namespace
}  // namespace tessaro::xml
