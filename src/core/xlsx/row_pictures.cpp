#include "core/xlsx/row_pictures.hpp"

#include <limits>
#include <optional>
#include <unordered_map>

#include "core/text.hpp"
#include "core/xlsx/relationships.hpp"
#include "core/xml/xml_events.hpp"

namespace tessaro::xlsx {

namespace {

using xml::Attribute;
using Attributes = std::span<const Attribute>;

// An unsigned decimal as the workbook formats write them: digits, an optional "+" before them.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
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

class SheetListReader : public xml::EventHandler {
public:
    std::vector<std::pair<std::string, std::string>> sheets;  // name, relationship id

    void start_element(std::string_view name, Attributes attributes) override {
        if (name != "sheet") return;
        auto sheet_name = attribute_text(attributes, "name");
        auto id = attribute_text(attributes, "id");
        if (!id) return;
        sheets.emplace_back(sheet_name.value_or("Sheet1"), *id);
    }
    void end_element(std::string_view) override {}
    void text(std::string_view) override {}
};

class SharedStringsReader : public xml::EventHandler {
public:
    std::vector<std::string> strings;

    void start_element(std::string_view name, Attributes) override {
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
        if (name == "cNvPr" && !picture_name_)
            picture_name_ = text::trimmed(attribute_text(attributes, "name").value_or(""));
        else if (name == "blip" && !embed_)
            embed_ = attribute_text(attributes, "embed").value_or("");
    }
    void end_element(std::string_view) override {
        if (open_ && depth_ == image_depth_) {
            open_ = false;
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
        if (finished_) return;
        if (!in_list_) {
            if (name == "valueMetadata") {
                in_list_ = true;
                list_depth_ = depth_;
            }
            return;
        }
        if (depth_ == list_depth_ + 1 && name == "bk") {
            ++block_;
            in_block_ = true;
            seen_rc_ = false;
        } else if (in_block_ && depth_ == list_depth_ + 2 && name == "rc" && !seen_rc_) {
            seen_rc_ = true;
            const Attribute* v = xml::find_attribute(attributes, "v");
            if (!v) return;
            auto index = parse_unsigned(v->value);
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

// A drawing part: every cell anchor gives its `from` row and the Id of its first picture.
class DrawingReader : public xml::EventHandler {
public:
    struct Anchor {
        std::optional<std::uint64_t> row;
        std::optional<std::string> embed;
    };
    std::vector<Anchor> anchors;  // in the order the anchors open

    void start_element(std::string_view name, Attributes attributes) override {
        ++depth_;
        if (name == "twoCellAnchor" || name == "oneCellAnchor") {
            open_.push_back({anchors.size(), depth_});
            anchors.emplace_back();
            return;
        }
        if (open_.empty()) return;
        Open& top = open_.back();
        Anchor& anchor = anchors[top.slot];
        if (name == "blip" && !top.seen_blip) {
            top.seen_blip = true;
            if (auto embed = attribute_text(attributes, "embed")) anchor.embed = *embed;
        }
        if (depth_ == top.depth + 1 && name == "from" && !top.seen_from) {
            top.seen_from = true;
            top.in_from = true;
        } else if (top.in_from && depth_ == top.depth + 2 && name == "row" && !top.row.started) {
            top.row.start(depth_);
        }
    }
    void end_element(std::string_view) override {
        if (!open_.empty()) {
            Open& top = open_.back();
            if (depth_ == top.depth) {
                if (top.row.started) {
                    if (auto row = parse_unsigned(text::trim(top.row.text))) anchors[top.slot].row = *row + 1;
                }
                open_.pop_back();
            } else {
                top.row.end(depth_);
                if (top.in_from && depth_ == top.depth + 1) top.in_from = false;
            }
        }
        --depth_;
    }
    void text(std::string_view chars) override {
        if (!open_.empty() && open_.back().row.active()) open_.back().row.text.append(chars);
    }

private:
    struct Open {
        std::size_t slot;
        std::size_t depth;
        bool seen_blip = false;
        bool seen_from = false;
        bool in_from = false;
        TextCapture row;
    };
    std::vector<Open> open_;
    std::size_t depth_ = 0;
};

// Collects a sheet's candidates with each media path listed once.
class PictureSink {
public:
    explicit PictureSink(SheetPictures& out) : out_(out) {}
    void add(const std::string& path, PictureLink link, std::uint64_t row) {
        auto [it, inserted] = index_.try_emplace(path, static_cast<std::uint32_t>(out_.paths.size()));
        if (inserted) out_.paths.push_back(path);
        out_.pictures.push_back({it->second, link, row});
    }

private:
    SheetPictures& out_;
    std::unordered_map<std::string, std::uint32_t> index_;
};

// The picture name of the first DISPIMG("name", ...) call in a text, ASCII case ignored.
std::optional<std::string> dispimg_name(std::string_view text) {
    static constexpr std::string_view kCall = "dispimg(";
    std::string lower = text::to_lower_ascii(text);
    auto at = lower.find(kCall);
    if (at == std::string::npos) return std::nullopt;
    auto open = text.find('"', at + kCall.size());
    if (open == std::string_view::npos) return std::nullopt;
    auto close = text.find('"', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return text::trimmed(text.substr(open + 1, close - open - 1));
}

// A worksheet part: cells whose value metadata or DISPIMG call names a picture.
class CellPictureReader : public xml::EventHandler {
public:
    CellPictureReader(const CellPictureTables& maps, PictureSink& out) : maps_(maps), out_(out) {}

    void start_element(std::string_view name, Attributes attributes) override {
        ++depth_;
        if (!in_cell_) {
            if (name != "c") return;
            in_cell_ = true;
            cell_depth_ = depth_;
            reference_ = attribute_text(attributes, "r");
            value_metadata_ = attribute_text(attributes, "vm");
            type_ = attribute_text(attributes, "t");
            formula_ = {};
            value_ = {};
            first_text_ = {};
            return;
        }
        if (depth_ == cell_depth_ + 1) {
            if (name == "f" && !formula_.started) formula_.start(depth_);
            if (name == "v" && !value_.started) value_.start(depth_);
        }
        if ((name == "t" || name == "v") && !first_text_.started) first_text_.start(depth_);
    }
    void end_element(std::string_view) override {
        if (in_cell_) {
            if (depth_ == cell_depth_) {
                finish_cell();
                in_cell_ = false;
            } else {
                formula_.end(depth_);
                value_.end(depth_);
                first_text_.end(depth_);
            }
        }
        --depth_;
    }
    void text(std::string_view chars) override {
        if (!in_cell_) return;
        for (TextCapture* c : {&formula_, &value_, &first_text_})
            if (c->active()) c->text.append(chars);
    }

private:
    const CellPictureTables& maps_;
    PictureSink& out_;
    std::size_t depth_ = 0;
    bool in_cell_ = false;
    std::size_t cell_depth_ = 0;
    std::optional<std::string> reference_, value_metadata_, type_;
    TextCapture formula_, value_, first_text_;

    void finish_cell() {
        if (!reference_) return;
        std::string_view digits = *reference_;
        while (!digits.empty() && ((digits.front() >= 'A' && digits.front() <= 'Z') || (digits.front() >= 'a' && digits.front() <= 'z')))
            digits.remove_prefix(1);
        auto row = parse_unsigned(digits);
        if (!row || *row == 0) return;
        if (!maps_.value_metadata.empty() && value_metadata_) {
            auto block = parse_unsigned(*value_metadata_);
            if (block && maps_.value_metadata.contains(*block)) {
                out_.add(maps_.value_metadata.at(*block), PictureLink::Excel365Cell, *row);
                return;
            }
        }
        if (maps_.cell_images.empty()) return;
        std::string_view chosen;
        if (formula_.started && !formula_.text.empty()) {
            chosen = formula_.text;
        } else if (type_ && *type_ == "s") {
            if (!value_.started) return;
            auto index = parse_unsigned(text::trim(value_.text));
            if (!index || *index >= maps_.shared_strings.size()) return;
            chosen = maps_.shared_strings[*index];
        } else if (first_text_.started) {
            chosen = first_text_.text;
        }
        auto picture = dispimg_name(chosen);
        if (!picture || picture->empty()) return;
        auto it = maps_.cell_images.find(*picture);
        if (it != maps_.cell_images.end()) out_.add(it->second, PictureLink::WpsDispimg, *row);
    }
};

template <class Reader>
bool read_part_with(const Package& package, std::string_view part, Reader& reader) {
    auto text = package.read_text(part);
    return text && xml::parse_xml(*text, reader);
}

std::optional<RelationshipMap> read_relationships(const Package& package, std::string_view part, std::string_view base) {
    auto text = package.read_text(part);
    if (!text) return std::nullopt;
    return parse_relationships(*text, base);
}

// The first of two part names that is present.
std::optional<std::string> read_either(const Package& package, std::string_view first, std::string_view second) {
    if (auto t = package.read_text(first)) return t;
    return package.read_text(second);
}

std::vector<std::string> read_shared_strings(const Package& package) {
    SharedStringsReader reader;
    if (!read_part_with(package, "xl/sharedStrings.xml", reader)) return {};
    return std::move(reader.strings);
}

std::unordered_map<std::string, std::string> read_cell_images(const Package& package) {
    std::unordered_map<std::string, std::string> map;
    auto part = package.read_text("xl/cellimages.xml");
    auto rels = read_relationships(package, "xl/_rels/cellimages.xml.rels", "xl");
    if (!part || !rels) return map;
    CellImageReader reader(*rels, map);
    if (!xml::parse_xml(*part, reader)) return {};
    return map;
}

std::unordered_map<std::uint64_t, std::string> read_value_metadata(const Package& package) {
    std::unordered_map<std::uint64_t, std::string> map;
    auto values = read_either(package, "xl/richData/rdrichvalue.xml", "xl/richData/richValue.xml");
    auto rel_list = read_either(package, "xl/richData/richValueRel.xml", "xl/richData/rdrichvaluerel.xml");
    auto rels_text =
        read_either(package, "xl/richData/_rels/richValueRel.xml.rels", "xl/richData/_rels/rdrichvaluerel.xml.rels");
    if (!values || !rel_list || !rels_text) return map;
    RelationshipMap rels = parse_relationships(*rels_text, "xl/richData");
    RelTargetReader targets(rels);
    if (!xml::parse_xml(*rel_list, targets)) targets.targets.clear();
    RichValueReader rich(targets.targets);
    if (!xml::parse_xml(*values, rich)) rich.paths.clear();
    ValueMetadataReader metadata(rich.paths, map);
    if (!read_part_with(package, "xl/metadata.xml", metadata)) return {};
    return map;
}

void add_drawing_pictures(const Package& package, const SheetRef& sheet, PictureSink& out) {
    auto sheet_rels = read_relationships(package, relationships_part_path(sheet.path), part_folder(sheet.path));
    if (!sheet_rels) return;
    for (const auto& [id, drawing] : sheet_rels->entries()) {
        if (drawing.find("drawing") == std::string::npos || !drawing.ends_with(".xml")) continue;
        auto drawing_text = package.read_text(drawing);
        if (!drawing_text) continue;
        auto rels = read_relationships(package, relationships_part_path(drawing), part_folder(drawing));
        if (!rels) continue;
        DrawingReader reader;
        if (!xml::parse_xml(*drawing_text, reader)) continue;
        for (const auto& anchor : reader.anchors) {
            if (!anchor.row || !anchor.embed) continue;
            if (const std::string* path = rels->find(*anchor.embed))
                out.add(*path, PictureLink::Drawing, *anchor.row);
        }
    }
}

// Cell pictures of a worksheet that does not parse are all dropped, so they are gathered apart first.
void add_cell_pictures(const Package& package, const SheetRef& sheet, const CellPictureTables& maps, PictureSink& out) {
    auto part = package.read_text(sheet.path);
    if (!part) return;
    SheetPictures found;
    PictureSink sink(found);
    CellPictureReader reader(maps, sink);
    if (!xml::parse_xml(*part, reader)) return;
    for (const auto& p : found.pictures) out.add(found.paths[p.path], p.link, p.row);
}

}  // namespace

std::string_view picture_link_word(PictureLink link) {
    switch (link) {
        case PictureLink::Drawing: return "drawing";
        case PictureLink::WpsDispimg: return "wps_dispimg";
        case PictureLink::Excel365Cell: return "excel365_cell";
    }
    return "";
}

std::vector<SheetRef> read_sheet_list(const Package& package) {
    std::vector<SheetRef> sheets;
    auto workbook = package.read_text("xl/workbook.xml");
    auto rels = read_relationships(package, "xl/_rels/workbook.xml.rels", "xl");
    if (workbook && rels) {
        SheetListReader reader;
        if (xml::parse_xml(*workbook, reader))
            for (auto& [name, id] : reader.sheets) {
                if (sheets.size() == kMaxPackageEntries) break;
                if (const std::string* path = rels->find(id)) sheets.push_back({std::move(name), *path});
            }
    }
    if (sheets.empty()) sheets.push_back({"Sheet1", "xl/worksheets/sheet1.xml"});
    return sheets;
}

CellPictureTables read_cell_picture_tables(const Package& package) {
    CellPictureTables tables;
    tables.cell_images = read_cell_images(package);
    // Shared strings only ever lead to DISPIMG calls.
    if (!tables.cell_images.empty()) tables.shared_strings = read_shared_strings(package);
    tables.value_metadata = read_value_metadata(package);
    return tables;
}

SheetPictures read_sheet_pictures(const Package& package, const CellPictureTables& tables, const SheetRef& sheet) {
    SheetPictures out;
    PictureSink sink(out);
    add_drawing_pictures(package, sheet, sink);
    // Worksheets are read only when some table can lead a cell to a picture.
    if (!tables.value_metadata.empty() || !tables.cell_images.empty()) add_cell_pictures(package, sheet, tables, sink);
    return out;
}

std::vector<EmbeddedImageRef> find_row_pictures(const Package& package) {
    CellPictureTables tables = read_cell_picture_tables(package);
    std::vector<EmbeddedImageRef> out;
    for (const auto& sheet : read_sheet_list(package)) {
        SheetPictures found = read_sheet_pictures(package, tables, sheet);
        for (const auto& p : found.pictures) out.push_back({sheet.name, found.paths[p.path], p.link, p.row});
    }
    return out;
}

}  // namespace tessaro::xlsx
