#pragma once
// Relationship parts of a package: which part an Id in another part points at.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessaro::xlsx {

// Relationship Id to part path (relative to the package root, no leading "/"). Keeps the order in
// which Ids first appeared; a later relationship with the same Id replaces the path.
class RelationshipMap {
public:
    void set(std::string id, std::string path);
    const std::string* find(std::string_view id) const;
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
    std::unordered_map<std::string, std::size_t> index_;  // a part may hold many relationships
};

// Every `Relationship` element: its first `Id` attribute and its `Target`, resolved against `base`
// (a folder, "" for the root). Web addresses are skipped; a target beginning with "/" is taken from
// the root. The path is normalised ("." and empty segments dropped, ".." removes one segment) without
// percent-decoding. A part that does not parse gives an empty map.
RelationshipMap parse_relationships(std::string_view xml, std::string_view base);

// The relationships part of a part: xl/worksheets/sheet1.xml gives xl/worksheets/_rels/sheet1.xml.rels.
std::string relationships_part_path(std::string_view part);

// The folder of a part path: everything before its last "/", or "".
std::string_view part_folder(std::string_view part);

}  // namespace tessaro::xlsx
