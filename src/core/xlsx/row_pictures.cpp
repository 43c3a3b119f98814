/*
 * Finds which picture belongs to which sheet row by streaming through workbook, drawing and
 * worksheet XML. read_sheet_list resolves sheets to parts; for one sheet, read_sheet_pictures
 * first follows the relationships to its drawings, then scans the cells if a table could match
 * them. Both routes feed a PictureSink, which stores a path once and candidates as indices into
 * the paths. The drawing and worksheet readers count element depth themselves and use it to tell
 * direct children from deeper ones. Rows are one-based in the results.
 */
#include "core/xlsx/row_pictures.hpp"

#include <optional>
#include <unordered_map>

#include "core/text.hpp"
#include "core/xlsx/part_reading.hpp"
#include "core/xlsx/relationships.hpp"

namespace tessaro::xlsx {

namespace {

using namespace part_reading;

class SheetListReader : public xml::EventHandler {
public:
    std::vector<std::pair<std::string, std::string>> sheets;  // name, relationship id

    void start_element(std::string_view name, Attributes attributes) override {
        if (name != "sheet") return;
        auto sheet_name = attribute_text(attributes, "name");
        auto id = attribute_text(attributes, "id");
        // Without a relationship id a sheet cannot be led to a part, so it is dropped; one without
        // a name is kept as Sheet1.
        if (!id) return;
        sheets.emplace_back(sheet_name.value_or("Sheet1"), *id);
    }
    void end_element(std::string_view) override {}
    void text(std::string_view) override {}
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
            // The slot is an index because anchors may reallocate when a nested anchor is added.
            open_.push_back({anchors.size(), depth_});
            anchors.emplace_back();
            return;
        }
        if (open_.empty()) return;
        Open& top = open_.back();
        Anchor& anchor = anchors[top.slot];
        if (name == "blip" && !top.seen_blip) {
            // Set even when the blip has no embed attribute, so a later blip never stands in for
            // the first.
            top.seen_blip = true;
            if (auto embed = attribute_text(attributes, "embed")) anchor.embed = *embed;
        }
        // For an anchor at depth 2, from must be at depth 3 and its row at depth 4. The to element
        // has a row of its own, which in_from keeps out.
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
                    // Drawing rows count from zero, so a text of 4 becomes sheet row 5. Text that
                    // is not a number leaves the row empty, and add_drawing_pictures then skips
                    // the anchor.
                    if (auto row = parse_unsigned(text::trim(top.row.text))) anchors[top.slot].row = *row + 1;
                }
                open_.pop_back();
            } else {
                top.row.end(depth_);
                if (top.in_from && depth_ == top.depth + 1) top.in_from = false;
            }
        }
        // Lowered last, so the comparisons above see the depth of the element being closed.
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
        // The number offered is the slot a new path would take; for a known path try_emplace keeps
        // the old one, so three rows with the same picture share one path.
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
    // Positions found in the lowered copy are used on the original text, which relies on lowering
    // keeping each byte in place. The name itself keeps its case: DISPIMG("ID_Ab",1) gives ID_Ab.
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
            // One reader serves the whole sheet, so the captures are reset here; otherwise the
            // previous cell's text would leak into this one.
            formula_ = {};
            value_ = {};
            first_text_ = {};
            return;
        }
        // Formula and value count only as direct children of the cell, while the first t or v is
        // taken at any depth, which reaches the t of an inline string inside its is element.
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
        // Value metadata goes before a DISPIMG call; a block number missing from the table falls
        // through to the call.
        if (!maps_.value_metadata.empty() && value_metadata_) {
            auto block = parse_unsigned(*value_metadata_);
            if (block && maps_.value_metadata.contains(*block)) {
                out_.add(maps_.value_metadata.at(*block), PictureLink::Excel365Cell, *row);
                return;
            }
        }
        if (maps_.cell_images.empty()) return;
        std::string_view chosen;
        // A formula with text decides alone, whatever value is stored beside it. An f element
        // without text, as in the later cells of a shared formula, falls through to the value.
        if (formula_.started && !formula_.text.empty()) {
            chosen = formula_.text;
        } else if (type_ && *type_ == "s") {
            if (!value_.started) return;
            // For type s the value is a zero-based index into the shared strings: 3 needs at least
            // four of them.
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

void add_drawing_pictures(const Package& package, const SheetRef& sheet, PictureSink& out) {
    auto sheet_rels = read_relationships(package, relationships_part_path(sheet.path), part_folder(sheet.path));
    if (!sheet_rels) return;
    for (const auto& [id, drawing] : sheet_rels->entries()) {
        // The map keeps no relationship types, so a drawing is known by its path:
        // xl/drawings/drawing1.xml passes, xl/media/image1.png does not.
        if (drawing.find("drawing") == std::string::npos || !drawing.ends_with(".xml")) continue;
        auto drawing_text = package.read_text(drawing);
        if (!drawing_text) continue;
        auto rels = read_relationships(package, relationships_part_path(drawing), part_folder(drawing));
        if (!rels) continue;
        DrawingReader reader;
        if (!xml::parse_xml(*drawing_text, reader)) continue;
        for (const auto& anchor : reader.anchors) {
            // Anchors without a picture, such as those of charts, or without a readable row give
            // nothing.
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
    // Path numbers in found are its own, so the path is added again by name to get its number in
    // out.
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
                // Several sheet elements may name the same part, so the package's entry limit does
                // not by itself bound this list.
                if (sheets.size() == kMaxPackageEntries) break;
                if (const std::string* path = rels->find(id)) sheets.push_back({std::move(name), *path});
            }
    }
    // Lets a package with an unreadable workbook part or no resolvable sheet still be tried at the
    // usual first worksheet path.
    if (sheets.empty()) sheets.push_back({"Sheet1", "xl/worksheets/sheet1.xml"});
    return sheets;
}

SheetPictures read_sheet_pictures(const Package& package, const CellPictureTables& tables, const SheetRef& sheet) {
    SheetPictures out;
    PictureSink sink(out);
    // Drawings go first, so read_row_photos, which keeps the first acceptable picture, prefers
    // them to a cell picture of the same row.
    add_drawing_pictures(package, sheet, sink);
    // Worksheets are read only when some table can lead a cell to a picture.
    if (!tables.value_metadata.empty() || !tables.cell_images.empty()) add_cell_pictures(package, sheet, tables, sink);
    return out;
}

}  // namespace tessaro::xlsx
