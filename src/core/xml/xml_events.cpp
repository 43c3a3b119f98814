#include "core/xml/xml_events.hpp"

#include <climits>
#include <mutex>
#include <vector>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

namespace tessaro::xml {

namespace {

struct ParseState {
    EventHandler* handler;
    xmlParserCtxtPtr context;
    bool refused = false;
    std::vector<Attribute> attributes;
};

ParseState* state_of(void* ctx) {
    auto* context = static_cast<xmlParserCtxtPtr>(ctx);
    return static_cast<ParseState*>(context->_private);
}

std::string_view view(const xmlChar* s) { return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view(); }

void on_start(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int, const xmlChar**,
              int nb_attributes, int, const xmlChar** attributes) {
    ParseState* s = state_of(ctx);
    if (s->refused) return;
    s->attributes.clear();
    // Five pointers per attribute: local name, prefix, URI, value start and value end.
    for (int i = 0; i < nb_attributes; ++i) {
        const xmlChar** a = attributes + 5 * i;
        s->attributes.push_back(
            {view(a[0]), std::string_view(reinterpret_cast<const char*>(a[3]), static_cast<std::size_t>(a[4] - a[3]))});
    }
    s->handler->start_element(view(localname), s->attributes);
}

void on_end(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*) {
    ParseState* s = state_of(ctx);
    if (!s->refused) s->handler->end_element(view(localname));
}

void on_text(void* ctx, const xmlChar* chars, int len) {
    ParseState* s = state_of(ctx);
    if (!s->refused && len > 0)
        s->handler->text(std::string_view(reinterpret_cast<const char*>(chars), static_cast<std::size_t>(len)));
}

// A document type declaration may declare entities that expand without bound or point at outside
// files; the documents read here never need one, so the first sight of it stops the parse.
void on_doctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    ParseState* s = state_of(ctx);
    s->refused = true;
    xmlStopParser(s->context);
}

xmlEntityPtr on_entity(void* ctx, const xmlChar*) {
    ParseState* s = state_of(ctx);
    s->refused = true;
    xmlStopParser(s->context);
    return nullptr;
}

void ignore_message(void*, const char*, ...) {}
void ignore_structured(void*, xmlErrorPtr) {}

void init_library() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace

const Attribute* find_attribute(std::span<const Attribute> attributes, std::string_view name) {
    for (const auto& a : attributes)
        if (a.name == name) return &a;
    return nullptr;
}

bool parse_xml(std::string_view document, EventHandler& handler) {
    init_library();
    if (document.size() > static_cast<std::size_t>(INT_MAX)) return false;
    xmlSAXHandler sax{};
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = on_start;
    sax.endElementNs = on_end;
    sax.characters = on_text;
    sax.cdataBlock = on_text;
    sax.internalSubset = on_doctype;
    sax.externalSubset = on_doctype;
    sax.getEntity = on_entity;
    sax.getParameterEntity = on_entity;
    sax.warning = ignore_message;
    sax.error = ignore_message;
    sax.fatalError = ignore_message;
    sax.serror = ignore_structured;

    xmlParserCtxtPtr context = xmlCreateMemoryParserCtxt(document.data(), static_cast<int>(document.size()));
    if (!context) return false;
    // The context's own handler is replaced by ours for this one parse.
    xmlSAXHandlerPtr own = context->sax;
    context->sax = &sax;
    context->userData = context;
    ParseState state{&handler, context};
    context->_private = &state;
    // Substituting entities makes "&amp;" in attribute values arrive as "&"; with the document type
    // refused, the only entities that can ever be substituted are the five predefined ones.
    xmlCtxtUseOptions(context, XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    int rc = xmlParseDocument(context);
    bool ok = rc == 0 && context->wellFormed && !state.refused;
    context->sax = own;
    xmlFreeParserCtxt(context);
    return ok;
}

}  // namespace tessaro::xml
