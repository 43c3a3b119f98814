/*
 * Looks up and edits a list of header fields by scanning it from front to back, so the earliest
 * match wins. Every lookup and removal goes through iequals, which folds only ASCII letters and
 * ignores the locale. The views and pointers handed out refer to the stored strings, so a later
 * change to the list may invalidate them.
 */
#include "core/http/headers.hpp"

#include <algorithm>

namespace tessaro::http {

namespace {
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Only the first field of that name is judged; a later clean one does not rescue it. An empty
// value passes and comes back as an empty view, distinct from none.
std::optional<std::string_view> usable_header(const Headers& headers, std::string_view name) {
    const std::string* v = headers.find(name);
    if (!v) return std::nullopt;
    for (unsigned char c : *v)
        if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return std::nullopt;
    return std::string_view(*v);
}

const std::string* Headers::find(std::string_view name) const {
    for (const auto& f : fields_)
        if (iequals(f.name, name)) return &f.value;
    return nullptr;
}

// An absent field and a field with an empty value both give an empty view; find tells them apart.
std::string_view Headers::get(std::string_view name) const {
    const std::string* v = find(name);
    return v ? std::string_view(*v) : std::string_view();
}

std::vector<std::string_view> Headers::all(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& f : fields_)
        if (iequals(f.name, name)) out.emplace_back(f.value);
    return out;
}

void Headers::add(std::string name, std::string value) { fields_.push_back({std::move(name), std::move(value)}); }

void Headers::set(std::string_view name, std::string value) {
    remove(name);
    fields_.push_back({std::string(name), std::move(value)});
}

void Headers::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& f) { return iequals(f.name, name); });
}

}  // namespace tessaro::http
