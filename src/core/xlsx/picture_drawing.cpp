/*
 * Generates the XML of a drawing part and of its relationships part from a list of pictures. For
 * each picture the drawing writer asks fit_picture for size and offsets, then writes an anchor
 * from them. The two parts are joined only by a picture's position in the list, so both writers
 * must be given the same list in the same order.
 */
#include "core/xlsx/picture_drawing.hpp"

#include <algorithm>

#include "core/xlsx/ooxml_names.hpp"
#include "core/xlsx/xlsx_text.hpp"

namespace tessaro::xlsx {

PictureFrame fit_picture(std::optional<ImageSize> pixels, const PictureBox& box) {
    double w = pixels && pixels->width > 0 ? pixels->width : 1.0;
    double h = pixels && pixels->height > 0 ? pixels->height : 1.0;
    // Taking the smaller ratio keeps both sides within the box: 300 x 100 pixels in a box of
    // 600000 x 400000 give min(2000, 4000) = 2000, so 600000 x 200000.
    double scale = std::min(static_cast<double>(box.max_width) / w, static_cast<double>(box.max_height) / h);
    auto cx = static_cast<std::int64_t>(w * scale);
    auto cy = static_cast<std::int64_t>(h * scale);
    // A very long, thin picture loses its aspect ratio here, because its short side is raised to
    // min_extent. std::clamp needs min_extent to be no greater than either maximum.
    cx = std::clamp(cx, box.min_extent, box.max_width);
    cy = std::clamp(cy, box.min_extent, box.max_height);
    return {cx, cy, (box.cell_width - cx) / 2, (box.cell_height - cy) / 2};
}

std::string picture_drawing_xml(const std::vector<DrawnPicture>& pictures, const PictureBox& box) {
    std::string x;
    x.reserve(1024 + pictures.size() * 900);
    x += kXmlDeclaration;
    x += "<xdr:wsDr xmlns:xdr=\"";
    x += kSpreadsheetDrawingNamespace;
    x += "\" xmlns:a=\"";
    x += kDrawingMainNamespace;
    x += "\" xmlns:r=\"";
    x += kRelationshipsNamespace;
    x += "\">\n";
    std::size_t n = 0;
    for (const auto& p : pictures) {
        // Counted from 1 as in picture_drawing_relationships_xml, so rId2 names the second picture
        // in both parts.
        ++n;
        PictureFrame f = fit_picture(p.pixels, box);
        std::string col = std::to_string(p.column);
        std::string row = std::to_string(p.row);
        std::string id = std::to_string(n);
        x += "  <xdr:twoCellAnchor editAs=\"oneCell\">\n";
        x += "    <xdr:from><xdr:col>" + col + "</xdr:col><xdr:colOff>" + std::to_string(f.col_off) +
             "</xdr:colOff><xdr:row>" + row + "</xdr:row><xdr:rowOff>" + std::to_string(f.row_off) +
             "</xdr:rowOff></xdr:from>\n";
        // The end marker names the same cell as the start, with the drawn size added: offset 50000
        // and width 600000 end at 650000.
        x += "    <xdr:to><xdr:col>" + col + "</xdr:col><xdr:colOff>" + std::to_string(f.col_off + f.cx) +
             "</xdr:colOff><xdr:row>" + row + "</xdr:row><xdr:rowOff>" + std::to_string(f.row_off + f.cy) +
             "</xdr:rowOff></xdr:to>\n";
        x += "    <xdr:pic>\n";
        x += "      <xdr:nvPicPr><xdr:cNvPr id=\"" + id + "\" name=\"Face_" + id +
             "\"/><xdr:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></xdr:cNvPicPr></xdr:nvPicPr>\n";
        x += "      <xdr:blipFill><a:blip r:embed=\"rId" + id + "\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill>\n";
        x += "      <xdr:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"" + std::to_string(f.cx) + "\" cy=\"" +
             std::to_string(f.cy) + "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr>\n";
        x += "    </xdr:pic>\n";
        x += "    <xdr:clientData/>\n";
        x += "  </xdr:twoCellAnchor>\n";
    }
    x += "</xdr:wsDr>";
    return x;
}

std::string picture_drawing_relationships_xml(const std::vector<DrawnPicture>& pictures) {
    std::string x(kXmlDeclaration);
    x += "<Relationships xmlns=\"";
    x += kPackageRelationshipsNamespace;
    x += "\">\n";
    std::size_t n = 0;
    for (const auto& p : pictures) {
        ++n;
        x += "  <Relationship Id=\"rId" + std::to_string(n) + "\" Type=\"";
        x += kImageRelationship;
        x += "\" Target=\"";
        // The target comes from the caller, so characters such as & must be escaped to keep the
        // attribute well formed.
        append_xml_escaped(x, p.target);
        x += "\"/>\n";
    }
    x += "</Relationships>";
    return x;
}

}  // namespace tessaro::xlsx
