/*
 * Builds the lookup tables that lead from a cell to the media part of its picture. Event-driven
 * readers each turn one XML part into a list or map, and the position of an entry in a list is the
 * index by which the next part refers to it. The picture names of xl/cellimages.xml form one
 * route; the other runs from value metadata through rich values and a relationship list. A part
 * that is missing or fails to parse leaves its route's table empty, never half filled.
 */
#include "core/xlsx/cell_picture_tables.hpp"

#include <optional>

#include "core/text.hpp"
#include "core/xlsx/part_reading.hpp"
#include "core/xlsx/relationships.hpp"

namespace tessaro::xlsx {

namespace {

using namespace part_reading;

// Collects one string for each `si`, in document order, so that the position equals the
// shared-string index. The text of every `t` inside an item is joined at whatever depth: runs
// holding "ab" and "c" give "abc".
class SharedStringsReader : public xml::EventHandler {
public:
    std::vector<std::string> strings;

    void start_element(std::string_view name, Attributes) override {
        // Depth rises first on a start and falls last on an end, so an element sees the same value
        // in both calls. The readers here that track depth rely on this to recognise their own
        // closing tag.
        ++depth_;
        if (!in_item_ && name == "si") {
            in_item_ = true;
            item_depth_ = depth_;
            current_.clear();
        } else if (in_item_ && name == "t") {
            ++text_depth_;
        }
    }
    void end_element(std::string_view name) override {
        if (in_item_ && depth_ == item_depth_) {
            // An item without text is stored too; skipping it would shift the index of every later
            // string.
            strings.push_back(std::move(current_));
            current_.clear();
            in_item_ = false;
            text_depth_ = 0;
        } else if (in_item_ && name == "t" && text_depth_ > 0) {
            --text_depth_;
        }
        --depth_;
    }
    void text(std::string_view chars) override {
        // Appends because the text of one element may arrive in several pieces.
        if (in_item_ && text_depth_ > 0) current_.append(chars);
    }

private:
    std::size_t depth_ = 0;
    bool in_item_ = false;
    std::size_t item_depth_ = 0;
    std::size_t text_depth_ = 0;
    std::string current_;
};

// xl/cellimages.xml of WPS Office: picture name to media part.
class CellImageReader : public xml::EventHandler {
public:
    CellImageReader(const RelationshipMap& rels, std::unordered_map<std::string, std::string>& map)
        : rels_(rels), map_(map) {}

    void start_element(std::string_view name, Attributes attributes) override {
        ++depth_;
        if (!open_ && name == "cellImage") {
            open_ = true;
            image_depth_ = depth_;
            picture_name_.reset();
            embed_.reset();
            return;
        }
        if (!open_) return;
        // A first `cNvPr` without a name is recorded as empty, which stops a later one from
        // standing in for it; the picture is then dropped on closing.
        if (name == "cNvPr" && !picture_name_)
            picture_name_ = text::trimmed(attribute_text(attributes, "name").value_or(""));
        else if (name == "blip" && !embed_)
            embed_ = attribute_text(attributes, "embed").value_or("");
    }
    void end_element(std::string_view) override {
        if (open_ && depth_ == image_depth_) {
            open_ = false;
            // The pair is resolved only when the picture closes, so name and id may come in either
            // order. A repeated name keeps the last picture that resolves.
            if (picture_name_ && embed_ && !picture_name_->empty() && !embed_->empty())
                if (const std::string* path = rels_.find(*embed_)) map_[*picture_name_] = *path;
        }
        --depth_;
    }
    void text(std::string_view) override {}

private:
    const RelationshipMap& rels_;
    std::unordered_map<std::string, std::string>& map_;
    std::size_t depth_ = 0;
    bool open_ = false;
    std::size_t image_depth_ = 0;
    std::optional<std::string> picture_name_;
    std::optional<std::string> embed_;
};

// The rich-value relationship list: every `rel` with an `id` takes the next index.
class RelTargetReader : public xml::EventHandler {
public:
    explicit RelTargetReader(const RelationshipMap& rels) : rels_(rels) {}
    std::vector<std::string> targets;

    void start_element(std::string_view name, Attributes attributes) override {
        if (name != "rel") return;
        const Attribute* id = xml::find_attribute(attributes, "id");
        if (!id) return;
        const std::string* path = rels_.find(id->value);
        // An id that resolves to nothing still takes a place, as an empty string. If the second of
        // three is unknown, index 2 still reaches the third.
        targets.push_back(path ? *path : std::string());
    }
    void end_element(std::string_view) override {}
    void text(std::string_view) override {}

private:
    const RelationshipMap& rels_;
};

// The rich values: every `rv` takes the next index; the text of its first child `v` indexes the
// relationship list.
class RichValueReader : public xml::EventHandler {
public:
    explicit RichValueReader(const std::vector<std::string>& rel_targets) : rel_targets_(rel_targets) {}
    std::vector<std::optional<std::string>> paths;

    void start_element(std::string_view name, Attributes) override {
        ++depth_;
        if (name == "rv") {
            // The slot is reserved on opening, so values are numbered in the order of their start
            // tags even when nested: an outer `rv` has slot 0 and an inner one slot 1, although
            // the inner closes first.
            open_.push_back({paths.size(), depth_, {}});
            paths.emplace_back();
        } else if (!open_.empty() && depth_ == open_.back().depth + 1 && name == "v" && !open_.back().value.started) {
            open_.back().value.start(depth_);
        }
    }
    void end_element(std::string_view) override {
        if (!open_.empty()) {
            auto& top = open_.back();
            if (depth_ == top.depth) {
                if (top.value.started) {
                    auto index = parse_unsigned(text::trim(top.value.text));
                    // A value that is not a number, lies out of range or meets an empty target
                    // leaves the slot without a path, and the slot keeps its index.
                    if (index && *index < rel_targets_.size() && !rel_targets_[*index].empty())
                        paths[top.slot] = rel_targets_[*index];
                }
                open_.pop_back();
            } else {
                top.value.end(depth_);
            }
        }
        --depth_;
    }
    void text(std::string_view chars) override {
        if (!open_.empty() && open_.back().value.active()) open_.back().value.text.append(chars);
    }

private:
    struct Open {
        std::size_t slot;
        std::size_t depth;
        TextCapture value;
    };
    // A reference to the caller's list, which has to be complete before parsing starts and must
    // outlive the reader.
    const std::vector<std::string>& rel_targets_;
    std::vector<Open> open_;
    std::size_t depth_ = 0;
};

// xl/metadata.xml: in the first `valueMetadata`, block n (every `bk`, from 1) leads through the `v`
// of its first child `rc` to a rich value.
class ValueMetadataReader : public xml::EventHandler {
public:
    ValueMetadataReader(const std::vector<std::optional<std::string>>& rich_values,
                        std::unordered_map<std::uint64_t, std::string>& map)
        : rich_values_(rich_values), map_(map) {}

    void start_element(std::string_view name, Attributes attributes) override {
        ++depth_;
        // Once the first list has closed, further ones are ignored; the depth is still counted so
        // that the end calls stay balanced.
        if (finished_) return;
        if (!in_list_) {
            if (name == "valueMetadata") {
                in_list_ = true;
                list_depth_ = depth_;
            }
            return;
        }
        if (depth_ == list_depth_ + 1 && name == "bk") {
            // Counted before use, so the first block is number 1, and a block that leads nowhere
            // still uses up its number.
            ++block_;
            in_block_ = true;
            seen_rc_ = false;
        } else if (in_block_ && depth_ == list_depth_ + 2 && name == "rc" && !seen_rc_) {
            // Set before the attribute is looked at: a first `rc` without a usable `v` leaves the
            // block unmapped, and the next `rc` is not tried.
            seen_rc_ = true;
            const Attribute* v = xml::find_attribute(attributes, "v");
            if (!v) return;
            auto index = parse_unsigned(v->value);
            // For example, v="0" in the second `bk` maps 2 to the path of the first rich value,
            // provided that value has one.
            if (index && *index < rich_values_.size() && rich_values_[*index]) map_[block_] = *rich_values_[*index];
        }
    }
    void end_element(std::string_view) override {
        if (in_list_ && !finished_) {
            if (depth_ == list_depth_) finished_ = true;
            else if (depth_ == list_depth_ + 1) in_block_ = false;
        }
        --depth_;
    }
    void text(std::string_view) override {}

private:
    const std::vector<std::optional<std::string>>& rich_values_;
    std::unordered_map<std::uint64_t, std::string>& map_;
    std::size_t depth_ = 0;
    bool in_list_ = false;
    bool finished_ = false;
    std::size_t list_depth_ = 0;
    bool in_block_ = false;
    bool seen_rc_ = false;
    std::uint64_t block_ = 0;
};

std::vector<std::string> read_shared_strings(const Package& package) {
    SharedStringsReader reader;
    if (!read_part_with(package, "xl/sharedStrings.xml", reader)) return {};
    // The explicit move is needed because a member of a local object is not moved from
    // automatically on return.
    return std::move(reader.strings);
}

std::unordered_map<std::string, std::string> read_cell_images(const Package& package) {
    std::unordered_map<std::string, std::string> map;
    auto part = package.read_text("xl/cellimages.xml");
    auto rels = read_relationships(package, "xl/_rels/cellimages.xml.rels", "xl");
    if (!part || !rels) return map;
    CellImageReader reader(*rels, map);
    // Entries stored before a parse error are discarded along with the map.
    if (!xml::parse_xml(*part, reader)) return {};
    return map;
}

std::unordered_map<std::uint64_t, std::string> read_value_metadata(const Package& package) {
    std::unordered_map<std::uint64_t, std::string> map;
    auto values = read_either(package, "xl/richData/rdrichvalue.xml", "xl/richData/richValue.xml");
    auto rel_list = read_either(package, "xl/richData/richValueRel.xml", "xl/richData/rdrichvaluerel.xml");
    auto rels_text =
        read_either(package, "xl/richData/_rels/richValueRel.xml.rels", "xl/richData/_rels/rdrichvaluerel.xml.rels");
    // Each of the three parts is a link in the chain, so the lack of one ends the route before
    // anything is parsed.
    if (!values || !rel_list || !rels_text) return map;
    // The order is fixed, as each reader looks up the finished result of the one before:
    // relationships give targets, targets give the paths of rich values, and those give the map.
    // The earlier results are held by reference and must stay alive until the end.
    RelationshipMap rels = parse_relationships(*rels_text, "xl/richData");
    RelTargetReader targets(rels);
    // Targets from a broken part are cleared, so every index is then out of range and finds no
    // picture instead of a wrong one.
    if (!xml::parse_xml(*rel_list, targets)) targets.targets.clear();
    RichValueReader rich(targets.targets);
    if (!xml::parse_xml(*values, rich)) rich.paths.clear();
    ValueMetadataReader metadata(rich.paths, map);
    if (!read_part_with(package, "xl/metadata.xml", metadata)) return {};
    return map;
}

}  // namespace

// Fills the two routes independently, so a workbook may have either, both or neither. An empty
// shared_strings does not mean the workbook has no shared strings: they are not read when no cell
// image was found.
CellPictureTables read_cell_picture_tables(const Package& package) {
    CellPictureTables tables;
    tables.cell_images = read_cell_images(package);
    // Shared strings only ever lead to DISPIMG calls.
    if (!tables.cell_images.empty()) tables.shared_strings = read_shared_strings(package);
    tables.value_metadata = read_value_metadata(package);
    return tables;
}

}  // namespace tessaro::xlsx
