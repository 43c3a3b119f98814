/*
 * Parses a relationships part into a map from Id to package path, and derives the names of
 * relationships parts and folders from part names. RelationshipReader turns each target into a
 * path from the package root before storing it, so callers can pass a found path straight to
 * Package. The base folder must be that of the part owning the relationships, not the _rels
 * folder.
 */
#include "core/xlsx/relationships.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "core/xml/xml_events.hpp"

namespace tessaro::xlsx {

namespace {

// Works on whole segments, so xl/worksheets/../media/a.png becomes xl/media/a.png. A ".." with
// nothing left to remove is ignored, so a path cannot climb above the root.
std::string normalise_path(std::string_view path) {
    std::vector<std::string_view> kept;
    while (true) {
        auto slash = path.find('/');
        std::string_view segment = path.substr(0, slash);
        if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (!segment.empty() && segment != ".") {
            kept.push_back(segment);
        }
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '/';
        out += kept[i];
    }
    return out;
}

class RelationshipReader : public xml::EventHandler {
public:
    RelationshipReader(std::string_view base, RelationshipMap& map) : base_(base), map_(map) {}

    void start_element(std::string_view name, std::span<const xml::Attribute> attributes) override {
        if (name != "Relationship") return;
        const auto* id = xml::find_attribute(attributes, "Id");
        const auto* target = xml::find_attribute(attributes, "Target");
        if (!id || !target) return;
        if (target->value.starts_with("http://") || target->value.starts_with("https://")) return;
        std::string path = text::trimmed(target->value);
        // Must come before the test for a leading slash, so that \xl\media\a.png counts as
        // starting at the root.
        std::replace(path.begin(), path.end(), '\\', '/');
        if (path.starts_with('/')) path.erase(0, 1);
        else if (!base_.empty()) path = std::string(base_) + "/" + path;
        map_.set(std::string(id->value), normalise_path(path));
    }
    void end_element(std::string_view) override {}
    void text(std::string_view) override {}

private:
    std::string_view base_;
    RelationshipMap& map_;
};

}  // namespace

void RelationshipMap::set(std::string id, std::string path) {
    // The id is copied here so that it can still be moved into entries_ below; the stored number
    // is the slot it will take there.
    auto [it, inserted] = index_.try_emplace(id, entries_.size());
    if (inserted) entries_.emplace_back(std::move(id), std::move(path));
    else entries_[it->second].second = std::move(path);
}

// The pointer leads into entries_, so a later set that adds an Id may invalidate it.
const std::string* RelationshipMap::find(std::string_view id) const {
    auto it = index_.find(std::string(id));
    return it == index_.end() ? nullptr : &entries_[it->second].second;
}

RelationshipMap parse_relationships(std::string_view xml, std::string_view base) {
    RelationshipMap map;
    RelationshipReader reader(base, map);
    if (!xml::parse_xml(xml, reader)) return {};
    return map;
}

std::string relationships_part_path(std::string_view part) {
    auto slash = part.rfind('/');
    if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
    return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

std::string_view part_folder(std::string_view part) {
    auto slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : part.substr(0, slash);
}

}  // namespace tessaro::xlsx
