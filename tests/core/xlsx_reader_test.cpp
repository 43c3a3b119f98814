// Row photos of workbooks: the package limits, each way producers tie a picture to a row, and
// crafted packages (bombs, oversized parts, document types, cut-off archives) that must cost neither
// memory nor an error beyond their text.
#include <gtest/gtest.h>

#include "core/encoding.hpp"
#include "core/pictures/picture_kind.hpp"
#include "core/pictures/picture_size.hpp"
#include "core/xlsx/relationships.hpp"
#include "core/xlsx/row_photos.hpp"
#include "support/workbook_fixtures.hpp"

namespace tessaro::xlsx {
namespace {

using namespace tessaro::testing;

// A photo rule of the tests: a picture kind and at least 64 pixels a side, at most 2 MiB.
std::expected<AcceptedPhoto, std::string> test_rule(std::string bytes) {
    // The checks run from size to kind to dimensions, and the first failure supplies the text that
    // the warnings repeat. Empty bytes share the "too large" text.
    if (bytes.empty() || bytes.size() > 2097152) return std::unexpected(std::string("too large"));
    auto kind = picture_kind(bytes);
    if (!kind) return std::unexpected(std::string("not a picture"));
    auto size = read_image_size(bytes);
    // WebP is let through even when no dimensions can be read from it. Any other kind needs a
    // readable size, and a side of exactly 64 still passes.
    if (*kind != PictureKind::Webp && (!size || size->width < 64 || size->height < 64))
        return std::unexpected(std::string("too small"));
    // An unknown size is stored as 0 by 0, which is how the WebP test recognises a photo accepted
    // without dimensions.
    return AcceptedPhoto{"data:" + std::string(picture_mime(*kind)) + ";base64," + encoding::base64_encode(bytes),
                         std::string(picture_mime(*kind)), static_cast<std::int32_t>(size ? size->width : 0),
                         static_cast<std::int32_t>(size ? size->height : 0)};
}

std::expected<RowPhotos, std::string_view> read(std::string_view bytes) { return read_row_photos(bytes, test_rule); }

using Parts = std::vector<std::pair<std::string, std::string>>;

// Ids and targets are pasted in without escaping, so callers must pass text that is valid inside
// an XML attribute. Each relationship gets the same Type "t", so the reader has to find its parts
// without help from the type.
std::string rels(const std::vector<std::pair<std::string, std::string>>& id_target) {
    std::string x = R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    for (const auto& [id, target] : id_target)
        x += R"(<Relationship Id=")" + id + R"(" Type="t" Target=")" + target + R"("/>)";
    return x + "</Relationships>";
}

// The r:id of a sheet must match an id in the workbook's relationships, or the sheet leads to no
// worksheet part. The sheetId merely counts up from 1 in list order.
std::string workbook(const std::vector<std::pair<std::string, std::string>>& name_id) {
    std::string x = R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)";
    int n = 0;
    for (const auto& [name, id] : name_id)
        x += R"(<sheet name=")" + name + R"(" sheetId=")" + std::to_string(++n) + R"(" r:id=")" + id + R"("/>)";
    return x + "</sheets></workbook>";
}

// An anchor names its picture by relationship id, not by file name. An id that the drawing's
// relationships lack, such as rId9 in a test below, describes a picture that leads nowhere.
struct Anchor {
    int row;  // zero-based, as drawings count
    std::string embed;
    // This becomes the element name of both the opening and the closing tag, so one builder
    // produces two-cell and one-cell anchors.
    std::string kind = "twoCellAnchor";
};

std::string drawing(const std::vector<Anchor>& anchors) {
    std::string x = R"(<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)";
    // The row number is written with a space on either side, so each test that expects rows from a
    // drawing also relies on the reader trimming it.
    for (const auto& a : anchors)
        x += "<xdr:" + a.kind + "><xdr:from><xdr:col>10</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row> " +
             std::to_string(a.row) + " </xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:pic><xdr:blipFill><a:blip r:embed=\"" +
             a.embed + "\"/></xdr:blipFill></xdr:pic><xdr:clientData/></xdr:" + a.kind + ">";
    return x + "</xdr:wsDr>";
}

// One sheet "名单" whose drawing holds the anchors and whose pictures are the given media parts.
Parts drawing_workbook(const std::vector<Anchor>& anchors, const Parts& media) {
    // Media parts receive their ids by position: the first is rId1, the second rId2. Anchors
    // depend on this, so reordering the media list changes which picture an anchor shows.
    std::vector<std::pair<std::string, std::string>> drawing_rels;
    Parts parts{{"xl/workbook.xml", workbook({{"名单", "rId1"}})},
                {"xl/_rels/workbook.xml.rels", rels({{"rId1", "worksheets/sheet1.xml"}})},
                {"xl/worksheets/sheet1.xml", "<worksheet/>"},
                {"xl/worksheets/_rels/sheet1.xml.rels", rels({{"rId1", "../drawings/drawing1.xml"}})},
                {"xl/drawings/drawing1.xml", drawing(anchors)}};
    int n = 0;
    for (const auto& [name, bytes] : media) {
        drawing_rels.emplace_back("rId" + std::to_string(++n), "../media/" + name);
        parts.emplace_back("xl/media/" + name, bytes);
    }
    // The drawing's relationships can only be written after the loop that collects them. The order
    // of parts in the package does not matter to the lookups, which go by name.
    parts.emplace_back("xl/drawings/_rels/drawing1.xml.rels", rels(drawing_rels));
    return parts;
}

// The order of the photos is kept, so comparing with an expected list checks the reading order as
// well as the rows.
std::vector<std::uint64_t> rows_of(const RowPhotos& r) {
    std::vector<std::uint64_t> rows;
    for (const auto& p : r.photos) rows.push_back(p.row);
    return rows;
}

TEST(WorkbookPackage, RefusesWhatIsNoWorkbookArchiveWithItsText) {
    auto valid = make_zip_of({{"xl/workbook.xml", "<workbook/>"}});
    EXPECT_EQ(read("just some text").error(), kUnreadablePackage);
    // A ZIP archive is located through the record at its very end, so losing ten bytes there makes
    // the whole package unreadable although the entry itself is intact.
    EXPECT_EQ(read(valid.substr(0, valid.size() - 10)).error(), kUnreadablePackage);  // cut off
    EXPECT_EQ(read(valid.substr(0, valid.size() / 2)).error(), kUnreadablePackage);
}

TEST(WorkbookPackage, AllowsExactly4000Entries) {
    std::vector<RawEntry> entries;
    // None of these entries is a workbook part. An archive that opens but holds no pictures is a
    // success with an empty result, not an error.
    for (int i = 0; i < 4000; ++i) entries.push_back(stored_entry("e/" + std::to_string(i), ""));
    auto ok = read(make_zip(entries));
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->photos.empty());
    EXPECT_TRUE(ok->warnings.empty());
    entries.push_back(stored_entry("one-more", ""));
    EXPECT_EQ(read(make_zip(entries)).error(), kTooManyEntries);
}

TEST(WorkbookPackage, DeclaredSizesMayAddUpTo128MiBAndNoMore) {
    // Both entries really hold a single byte, so only the declared sizes can trigger the limit.
    // Twice 67,108,864 is exactly 134,217,728 bytes, or 128 MiB, and is accepted; one byte more is
    // refused.
    auto a = stored_entry("a", "x");
    auto b = stored_entry("b", "y");
    a.declared_size = 67108864;
    b.declared_size = 67108864;
    EXPECT_TRUE(read(make_zip({a, b})));
    b.declared_size += 1;
    EXPECT_EQ(read(make_zip({a, b})).error(), kPackageTooLarge);
}

TEST(WorkbookPackage, ABombIsRefusedOrReadAsAbsentWithoutTheMemoryItClaims) {
    // The memory assertion means something only if the peak can be restarted; otherwise an earlier
    // test's peak would be measured.
    if (!reset_peak_memory()) GTEST_SKIP() << "peak memory cannot be reset here";
    std::uint64_t before = current_memory_bytes();
    // Honestly declared: 256 MiB of zeros in a quarter of a megabyte.
    auto honest = zero_bomb_entry("xl/drawings/drawing1.xml", std::uint64_t(256) << 20);
    // The declared 256 MiB alone exceeds the 128 MiB allowed for the package, so the refusal needs
    // no inflating.
    EXPECT_EQ(read(make_zip({honest})).error(), kPackageTooLarge);
    // Declared small, inflating to 256 MiB: the part is given up at its declared size.
    auto lying = zero_bomb_entry("xl/workbook.xml", std::uint64_t(256) << 20);
    // With 1,000 bytes declared, the entry passes the check on the sum of sizes. Only a bound
    // applied while inflating can stop it.
    lying.declared_size = 1000;
    auto parts = drawing_workbook({{1, "rId1"}}, {{"p.png", make_png(64, 64)}});
    // The lying entry takes the place of the genuine workbook part, which the loop leaves out so
    // that the name occurs once.
    std::vector<RawEntry> entries{lying};
    for (const auto& [name, content] : parts)
        if (name != "xl/workbook.xml") entries.push_back(deflated_entry(name, content));
    auto result = read(make_zip(entries));
    ASSERT_TRUE(result);
    // The workbook part is unreadable, so the one default sheet is read; it has the drawing.
    EXPECT_EQ(rows_of(*result), std::vector<std::uint64_t>{2});
    // The bound spans both halves of the test and stays far below the 256 MiB that inflating
    // either bomb in full would take.
    EXPECT_LT(peak_memory_bytes() - before, std::uint64_t(64) << 20);
}

TEST(WorkbookPackage, PartsOverTheirLimitReadAsAbsent) {
    // The anchors sit in drawing rows 1 and 2, which are sheet rows 2 and 3. Both pictures satisfy
    // the rule, so a missing row can only come from the size limit.
    auto parts = drawing_workbook({{1, "rId1"}, {2, "rId2"}}, {{"big.png", make_png(64, 64)}, {"ok.png", make_png(64, 64)}});
    std::vector<RawEntry> entries;
    for (const auto& [name, content] : parts) {
        entries.push_back(deflated_entry(name, content));
        // The content remains a small valid picture and only its declaration is one byte over
        // 4,194,304. The check therefore has to look at the declared size before reading.
        if (name == "xl/media/big.png") entries.back().declared_size = 4194305;  // over 4 MiB: never read
    }
    auto result = read(make_zip(entries));
    ASSERT_TRUE(result);
    EXPECT_EQ(rows_of(*result), std::vector<std::uint64_t>{3});
    // An oversized part is treated like a missing one, so it leaves no warning, unlike a picture
    // that was read and then refused by the rule.
    EXPECT_TRUE(result->warnings.empty());

    // A drawing over 16 MiB removes its pictures, silently.
    entries.clear();
    for (const auto& [name, content] : parts) {
        entries.push_back(deflated_entry(name, content));
        // The zero-filled part replaces the entry just added under the same name. Its 16,777,217
        // bytes are one more than 16 MiB, which puts the test right at the limit.
        if (name == "xl/drawings/drawing1.xml") entries.back() = zero_bomb_entry(name, 16777217);
    }
    result = read(make_zip(entries));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->photos.empty());
    EXPECT_TRUE(result->warnings.empty());
}

TEST(WorkbookPackage, AnHonestlyDeclaredPartOverItsLimitIsNeverInflated) {
    if (!reset_peak_memory()) GTEST_SKIP() << "peak memory cannot be reset here";
    // A drawing of 100 MiB, declared as it is: over the 16 MiB of one XML part, within the 128 MiB of
    // the package. It reads as absent without its size ever being in memory.
    auto parts = drawing_workbook({{1, "rId1"}}, {{"p.png", make_png(64, 64)}});
    std::vector<RawEntry> entries;
    for (const auto& [name, content] : parts)
        entries.push_back(name == "xl/drawings/drawing1.xml" ? zero_bomb_entry(name, std::uint64_t(100) << 20)
                                                             : deflated_entry(name, content));
    std::string bytes = make_zip(entries);
    // Peak memory is reset a second time because building the archive has its own cost, which must
    // not count against the reader. The archive is already in memory when the baseline is taken.
    ASSERT_TRUE(reset_peak_memory());
    std::uint64_t before = current_memory_bytes();
    auto result = read(bytes);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->photos.empty());
    // Inflating the drawing would add at least 100 MiB, so staying below 32 MiB shows that it was
    // skipped.
    EXPECT_LT(peak_memory_bytes() - before, std::uint64_t(32) << 20);
}

TEST(WorkbookPackage, ADocumentTypeDeclarationMakesThePartAbsent) {
    auto parts = drawing_workbook({{1, "rId1"}}, {{"p.png", make_png(64, 64)}});
    // The last 11 characters of the drawing are its closing tag </xdr:wsDr>. They are cut off so
    // that an element using the entity can go inside the root, and then the tag is added again.
    // The entity expands to a short text, so it is the declaration, not the size, that makes the
    // part absent.
    for (auto& [name, content] : parts)
        if (name == "xl/drawings/drawing1.xml")
            content = R"(<?xml version="1.0"?><!DOCTYPE x [<!ENTITY a "aaaaaaaaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;">]>)" +
                      content.substr(0, content.size() - 11) + "<z>&b;</z></xdr:wsDr>";
    auto result = read(make_zip_of(parts));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->photos.empty());
}

TEST(Relationships, ResolveTargetsAgainstTheirFolder) {
    // The folder is the starting point for relative targets, while a leading slash starts at the
    // package root. For r4 the spaces are trimmed and backslashes become slashes; from
    // xl/drawings/x the four ".." remove x, drawings and xl, and the last finds nothing left to
    // remove, which leaves y.png.
    auto map = parse_relationships(rels({{"r1", "../media/image1.png"},
                                         {"r2", "/xl/media/image1.png"},
                                         {"r3", "https://example.com/a.png"},
                                         {"r4", " .\\x\\..\\..\\..\\..\\y.png "},
                                         {"r1", "media/replaced.png"}}),
                                   "xl/drawings");
    // r1 is listed twice and the later target wins.
    EXPECT_EQ(*map.find("r1"), "xl/drawings/media/replaced.png");
    EXPECT_EQ(*map.find("r2"), "xl/media/image1.png");
    // A target with a web address is dropped from the map, so looking it up gives a null pointer
    // and not a path.
    EXPECT_EQ(map.find("r3"), nullptr);
    EXPECT_EQ(*map.find("r4"), "y.png");
    // A malformed relationships part yields an empty map instead of an error, so its owner simply
    // has no linked parts.
    EXPECT_TRUE(parse_relationships("<broken", "xl").empty());
    // The _rels folder goes between the part's own folder and its file name. A part at the root
    // has no folder, so its path starts with _rels.
    EXPECT_EQ(relationships_part_path("xl/worksheets/sheet1.xml"), "xl/worksheets/_rels/sheet1.xml.rels");
    EXPECT_EQ(relationships_part_path("book.xml"), "_rels/book.xml.rels");
}

TEST(DrawingPictures, RowsCountFromTheDrawingsZeroAndTheHeaderRowIsDropped) {
    // Sheet rows are drawing rows plus one: 0 becomes the header row 1 and is dropped, 1 becomes
    // 2, and 4 becomes 5 from a one-cell anchor. The anchor in row 7 names an id without a
    // relationship and yields nothing. The 64 by 80 picture would expose swapped dimensions.
    auto result = read(make_zip_of(drawing_workbook(
        {{0, "rId1"}, {1, "rId1"}, {4, "rId1", "oneCellAnchor"}, {7, "rId9"}}, {{"p.png", make_png(64, 80)}})));
    ASSERT_TRUE(result);
    EXPECT_EQ(rows_of(*result), (std::vector<std::uint64_t>{2, 5}));
    const auto& first = result->photos[0];
    EXPECT_EQ(first.sheet, "名单");
    EXPECT_EQ(first.link, PictureLink::Drawing);
    EXPECT_EQ(first.photo->mime, "image/png");
    EXPECT_EQ(first.photo->width, 64);
    EXPECT_EQ(first.photo->height, 80);
}

TEST(DrawingPictures, TheFirstAcceptablePictureOfARowWinsAndRefusalsLeaveTheRowFree) {
    // Row 2 is offered small.png, which is refused, then a.jpeg, which is taken. Row 3 is offered
    // a.jpeg first, so b.png never gets its turn.
    auto result = read(make_zip_of(drawing_workbook({{1, "rId1"}, {1, "rId2"}, {2, "rId2"}, {2, "rId3"}},
                                                    {{"small.png", make_png(10, 10)},
                                                     {"a.jpeg", make_jpeg(100, 100)},
                                                     {"b.png", make_png(70, 70)}})));
    ASSERT_TRUE(result);
    ASSERT_EQ(rows_of(*result), (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ(result->photos[0].photo->mime, "image/jpeg");
    EXPECT_EQ(result->photos[1].photo->mime, "image/jpeg");  // row 3's second picture is not read
    // The warning names the sheet, the row as the sheet counts it, and the rule's own text. It
    // stays even though the row found a photo afterwards.
    EXPECT_EQ(result->warnings, std::vector<std::string>{"名单 第 2 行图片已跳过：too small"});
}

TEST(DrawingPictures, AtMostTwentyWarnings) {
    // Counting starts at 1 because an anchor in drawing row 0 would fall on the dropped header row
    // and give no warning.
    std::vector<Anchor> anchors;
    for (int i = 1; i <= 25; ++i) anchors.push_back({i, "rId1"});
    // The name ends in .png but the bytes match no accepted kind, so the refusal rests on the
    // content. One refused picture is reported again for each row that names it.
    auto result = read(make_zip_of(drawing_workbook(anchors, {{"gif.png", "GIF89a-not-a-picture"}})));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->photos.empty());
    EXPECT_EQ(result->warnings.size(), 20u);
    // The 25 anchors fall on sheet rows 2 to 26. The first twenty warnings cover rows 2 to 21, so
    // the earliest are kept and the rest dropped.
    EXPECT_EQ(result->warnings.back(), "名单 第 21 行图片已跳过：not a picture");
}

TEST(DrawingPictures, PictureSizesAgainstTheReadLimitAndTheRule) {
    // 3 MiB is read and refused by the rule; 5 MiB is never read and gives no warning.
    std::string three = make_png(64, 64) + std::string(3 << 20, '\0');
    // Zeros after a complete PNG leave its header readable, so kind and dimensions pass and only
    // length matters. The two sizes lie on either side of the 4 MiB read limit, and both exceed
    // the rule's 2 MiB.
    std::string five = make_png(64, 64) + std::string(5 << 20, '\0');
    auto result = read(make_zip_of(drawing_workbook({{1, "rId1"}, {2, "rId2"}}, {{"three.png", three}, {"five.png", five}})));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->photos.empty());
    EXPECT_EQ(result->warnings, std::vector<std::string>{"名单 第 2 行图片已跳过：too large"});
}

TEST(DrawingPictures, TargetsFindTheirEntryIgnoringLetterCase) {
    // The entry is xl/media/Image1.PNG while the target says XL/media/image1.png, so the letter
    // case of both the folder and the file name must be ignored.
    auto parts = drawing_workbook({{1, "rId1"}}, {{"Image1.PNG", make_png(64, 64)}});
    for (auto& [name, content] : parts)
        if (name == "xl/drawings/_rels/drawing1.xml.rels") content = rels({{"rId1", "/XL/media/image1.png"}});
    auto result = read(make_zip_of(parts));
    ASSERT_TRUE(result);
    EXPECT_EQ(rows_of(*result), std::vector<std::uint64_t>{2});
}

TEST(DrawingPictures, WithoutAWorkbookPartTheDefaultSheetIsRead) {
    auto parts = drawing_workbook({{3, "rId1"}}, {{"p.png", make_png(64, 64)}});
    // The names of sheets live in the workbook part. Without it the reader falls back to one sheet
    // called "Sheet1", whose drawing is still reached.
    std::erase_if(parts, [](const auto& p) { return p.first == "xl/workbook.xml"; });
    auto result = read(make_zip_of(parts));
    ASSERT_TRUE(result);
    ASSERT_EQ(rows_of(*result), std::vector<std::uint64_t>{4});
    EXPECT_EQ(result->photos[0].sheet, "Sheet1");
}

TEST(DrawingPictures, ManyRowsNamingOnePictureAreReadOnce) {
    // The same tiny-text anchors repeated: the answer is bounded by the bytes the package holds.
    std::vector<Anchor> anchors;
    // Drawing rows 1 to 3,000 become sheet rows 2 to 3,001, so no row is taken twice and each
    // anchor yields a photo.
    for (int i = 1; i <= 3000; ++i) anchors.push_back({i, "rId1"});
    auto result = read(make_zip_of(drawing_workbook(anchors, {{"p.png", make_png(64, 64)}})));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->photos.size(), 3000u);
    // Equal pointers show that the rows share one photo object. A copy per row would let a small
    // package grow into a very large answer.
    EXPECT_EQ(result->photos.front().photo.get(), result->photos.back().photo.get());
}

// WPS Office: DISPIMG calls in cells, pictures listed in xl/cellimages.xml.
Parts wps_workbook(const std::string& sheet_data, const std::string& shared_strings) {
    // The two pictures are a PNG and a JPEG so that the mime type of a result tells which ID was
    // followed. The first ID is stored with spaces around it and matches only once trimmed.
    Parts parts{{"xl/workbook.xml", workbook({{"WPS", "rId1"}})},
                {"xl/_rels/workbook.xml.rels", rels({{"rId1", "worksheets/sheet1.xml"}})},
                {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + sheet_data + "</sheetData></worksheet>"},
                {"xl/cellimages.xml",
                 R"(<etc:cellImages xmlns:etc="http://www.wps.cn/officeDocument/2017/etCustomData" xmlns:xdr="x" xmlns:a="y" xmlns:r="z">)"
                 R"(<etc:cellImage><xdr:pic><xdr:nvPicPr><xdr:cNvPr id="1" name=" ID_FACE1 "/></xdr:nvPicPr><xdr:blipFill><a:blip r:embed="rId1"/></xdr:blipFill></xdr:pic></etc:cellImage>)"
                 R"(<etc:cellImage><xdr:pic><xdr:nvPicPr><xdr:cNvPr id="2" name="ID_FACE2"/></xdr:nvPicPr><xdr:blipFill><a:blip r:embed="rId2"/></xdr:blipFill></xdr:pic></etc:cellImage>)"
                 R"(</etc:cellImages>)"},
                {"xl/_rels/cellimages.xml.rels", rels({{"rId1", "media/image1.png"}, {"rId2", "media/image2.jpeg"}})},
                {"xl/media/image1.png", make_png(64, 64)},
                {"xl/media/image2.jpeg", make_jpeg(64, 64)}};
    // An empty argument leaves the shared strings part out altogether, as in a workbook that has
    // none.
    if (!shared_strings.empty()) parts.emplace_back("xl/sharedStrings.xml", "<sst>" + shared_strings + "</sst>");
    return parts;
}

TEST(WpsCellImages, FormulasTextsAndSharedStringsNameThePicture) {
    // Row 2 tests a prefixed lower-case formula, row 3 a padded shared string index and row 4 an
    // inline string. Row 5 has a formula that is no DISPIMG call, so its cached text must not
    // count, and row 6 names an unknown ID. The cell references of row 7 lack a column letter or
    // name row 0, yet the photo still lands in row 7.
    std::string cells =
        R"(<row r="2"><c r="K2" t="str"><f>_xlfn.dispimg("ID_FACE1",1)</f><v>=DISPIMG("ID_FACE2",1)</v></c></row>)"
        R"(<row r="3"><c r="K3" t="s"><v> 1 </v></c></row>)"
        R"(<row r="4"><c r="K4" t="inlineStr"><is><t>=DISPIMG("ID_FACE1",1)</t></is></c></row>)"
        R"(<row r="5"><c r="K5" t="str"><f>SUM(A1)</f><v>=DISPIMG("ID_FACE1",1)</v></c></row>)"
        R"(<row r="6"><c r="K6" t="str"><f>DISPIMG("ID_UNKNOWN",1)</f></c></row>)"
        R"(<row r="7"><c r="7" t="str"><f>DISPIMG("ID_FACE1",1)</f></c><c r="K0"><f>DISPIMG("ID_FACE1",1)</f></c></row>)";
    // Index 1 is the second string, since the count starts at 0. Its call is split over two text
    // runs that must be joined before the ID can be recognised.
    auto result = read(make_zip_of(wps_workbook(
        cells, R"(<si><t>x</t></si><si><r><t>=DISPIMG("ID_</t></r><r><t>FACE2",1)</t></r><rPh><t></t></rPh></si>)")));
    ASSERT_TRUE(result);
    ASSERT_EQ(rows_of(*result), (std::vector<std::uint64_t>{2, 3, 4, 7}));
    EXPECT_EQ(result->photos[0].photo->mime, "image/png");   // the formula wins over the cached value
    EXPECT_EQ(result->photos[1].photo->mime, "image/jpeg");  // through the shared string
    EXPECT_EQ(result->photos[0].link, PictureLink::WpsDispimg);
    EXPECT_EQ(result->photos[0].sheet, "WPS");
}

TEST(WpsCellImages, WorksheetsAreNotScannedWithoutAPictureTable) {
    auto parts = wps_workbook(R"(<row r="2"><c r="K2"><f>DISPIMG("ID_FACE1",1)</f></c></row>)", "");
    // The list of IDs stays in the package, but without its relationships no ID leads to a media
    // part. The formula in K2 then has nothing to resolve to.
    std::erase_if(parts, [](const auto& p) { return p.first == "xl/_rels/cellimages.xml.rels"; });
    auto result = read(make_zip_of(parts));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->photos.empty());
}

// Microsoft Excel: a cell's vm leads through the value metadata and the rich values to a picture.
Parts excel_workbook(const std::string& sheet_data, const std::string& rich_value_name) {
    // A vm counts value metadata blocks from 1, and the later indexes count from 0. For vm 1,
    // block 1 holds v 1, rich value 1 holds 1, relation 1 is rId2, and that is image2.jpeg. For vm
    // 2, the first rc holds v 0, which leads through rich value 0 and rId1 to image1.png. The
    // futureMetadata block must not be counted, or each vm would shift by one.
    return {{"xl/workbook.xml", workbook({{"Excel", "rId1"}})},
            {"xl/_rels/workbook.xml.rels", rels({{"rId1", "worksheets/sheet1.xml"}})},
            {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + sheet_data + "</sheetData></worksheet>"},
            {"xl/metadata.xml",
             R"(<metadata><futureMetadata><bk><extLst/></bk></futureMetadata><valueMetadata count="3"><bk><rc t="1" v="1"/></bk><bk><rc t="1" v="0"/><rc t="1" v="1"/></bk><bk><rc t="1" v="7"/></bk></valueMetadata><valueMetadata><bk><rc t="1" v="0"/></bk></valueMetadata></metadata>)"},
            {"xl/richData/" + rich_value_name,
             R"(<rvData xmlns="http://schemas.microsoft.com/office/spreadsheetml/2017/richdata"><rv s="0"><v>0</v><v>5</v></rv><rv s="0"><v> 1 </v></rv></rvData>)"},
            {"xl/richData/richValueRel.xml",
             R"(<richValueRels xmlns:r="r"><rel r:id="rId1"/><rel r:id="rId2"/></richValueRels>)"},
            {"xl/richData/_rels/richValueRel.xml.rels", rels({{"rId1", "../media/image1.png"}, {"rId2", "../media/image2.jpeg"}})},
            {"xl/media/image1.png", make_png(64, 64)},
            {"xl/media/image2.jpeg", make_jpeg(64, 64)}};
}

TEST(ExcelCellPictures, ValueMetadataLeadsToTheRichValuesPicture) {
    // Rows 2 and 3 show an error value, yet their vm still leads to a picture. In row 4 the block
    // points to rich value 7, which does not exist. In row 5 a vm of 4 goes past the three blocks
    // of the first valueMetadata, and the second one is not counted on from there.
    std::string cells = R"(<row r="2"><c r="K2" vm="1" t="e"><v>#VALUE!</v></c></row>)"
                        R"(<row r="3"><c r="K3" vm="2" t="e"><v>#VALUE!</v></c></row>)"
                        R"(<row r="4"><c r="K4" vm="3"/></row>)"
                        R"(<row r="5"><c r="K5" vm="4"/></row>)";
    // The rich values may be stored under either part name, and both must give the same result.
    for (const char* name : {"rdrichvalue.xml", "richValue.xml"}) {
        auto result = read(make_zip_of(excel_workbook(cells, name)));
        ASSERT_TRUE(result) << name;
        ASSERT_EQ(rows_of(*result), (std::vector<std::uint64_t>{2, 3})) << name;
        EXPECT_EQ(result->photos[0].photo->mime, "image/jpeg");  // block 1 names rich value 1
        EXPECT_EQ(result->photos[1].photo->mime, "image/png");   // block 2's first rc names rich value 0
        EXPECT_EQ(result->photos[0].link, PictureLink::Excel365Cell);
    }
}

TEST(ExcelCellPictures, WebpPicturesPassWithoutASize) {
    auto parts = excel_workbook(R"(<row r="2"><c r="B2" vm="1"/></row>)", "rdrichvalue.xml");
    // Only the bytes change and the name keeps its .jpeg ending, so the expected image/webp can
    // only come from the content.
    for (auto& [name, content] : parts)
        if (name == "xl/media/image2.jpeg") content = make_webp();
    auto result = read(make_zip_of(parts));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->photos.size(), 1u);
    EXPECT_EQ(result->photos[0].photo->mime, "image/webp");
    EXPECT_EQ(result->photos[0].photo->width, 0);
}

TEST(RowPictures, SheetsAreReadInOrderAndDrawingsComeBeforeCells) {
    Parts parts = excel_workbook(R"(<row r="2"><c r="A2" vm="1"/></row>)", "rdrichvalue.xml");
    // Positions 0 and 1 are the workbook and its relationships, so this depends on the order in
    // which excel_workbook lists its parts. "Lost" points to an id without a relationship and must
    // be passed over without an error.
    parts[0].second = workbook({{"Excel", "rId1"}, {"Second", "rId2"}, {"Lost", "rId9"}});
    parts[1].second = rels({{"rId1", "worksheets/sheet1.xml"}, {"rId2", "worksheets/sheet2.xml"}});
    parts.emplace_back("xl/worksheets/_rels/sheet1.xml.rels", rels({{"rId1", "../drawings/drawing1.xml"}}));
    // The drawing covers sheet rows 2 and 3, and cell A2 also claims row 2. The cell's picture
    // finds its row taken, so the first sheet gives two photos and not three.
    parts.emplace_back("xl/drawings/drawing1.xml", drawing({{1, "rId1"}, {2, "rId1"}}));
    parts.emplace_back("xl/drawings/_rels/drawing1.xml.rels", rels({{"rId1", "../media/image1.png"}}));
    // Metadata and rich values belong to the whole workbook, so the cell in the second sheet
    // resolves through the same tables as those in the first.
    parts.emplace_back("xl/worksheets/sheet2.xml", R"(<worksheet><sheetData><row r="9"><c r="C9" vm="2"/></row></sheetData></worksheet>)");
    auto result = read(make_zip_of(parts));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->photos.size(), 3u);
    EXPECT_EQ(result->photos[0].link, PictureLink::Drawing);  // row 2 taken by the drawing first
    EXPECT_EQ(result->photos[0].row, 2u);
    EXPECT_EQ(result->photos[1].row, 3u);
    EXPECT_EQ(result->photos[2].sheet, "Second");
    EXPECT_EQ(result->photos[2].row, 9u);
}

}  // namespace
}  // namespace tessaro::xlsx
