#pragma once
// Workbooks of the roster read back two ways: through the project's own package and XML readers
// (the sheet names of the workbook part, and every cell of a sheet with its style and inline text),
// and by an independent check that unpacks the archive with Python's zipfile and parses every part
// with xml.dom.minidom, also checking the entries' order, compression and date.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/xlsx/package.hpp"
#include "core/xml/xml_events.hpp"

namespace tessaro::ta::testing {

struct ReadCell {
    int style = -1;
    std::string text;
    bool inline_string = false;
};

// Every cell of a worksheet by its reference ("E3"), and the other elements met, by name, with their
// attributes of interest.
struct ReadSheet {
    std::map<std::string, ReadCell> cells;
    std::vector<std::string> row_refs;  // the r attribute of each row, in order
    std::map<std::string, std::string> row_heights;
    std::vector<std::map<std::string, std::string>> elements;  // name -> attributes, for pane, col, dataValidation
    std::string formula;

    const std::map<std::string, std::string>* element(const std::string& name, std::size_t nth = 0) const {
        for (const auto& e : elements)
            if (e.at("") == name && nth-- == 0) return &e;
        return nullptr;
    }
    std::string text(const std::string& ref) const {
        auto c = cells.find(ref);
        return c == cells.end() ? std::string("<none>") : c->second.text;
    }
    int style(const std::string& ref) const {
        auto c = cells.find(ref);
        return c == cells.end() ? -2 : c->second.style;
    }
};

class SheetReader final : public xml::EventHandler {
public:
    ReadSheet sheet;
    void start_element(std::string_view name, std::span<const xml::Attribute> attributes) override {
        std::map<std::string, std::string> attrs;
        for (const auto& a : attributes) attrs[std::string(a.name)] = std::string(a.value);
        if (name == "c") {
            current_ = attrs["r"];
            ReadCell c;
            c.style = attrs.contains("s") ? std::stoi(attrs["s"]) : -1;
            c.inline_string = attrs["t"] == "inlineStr";
            sheet.cells[current_] = c;
        } else if (name == "t" && !current_.empty()) {
            in_text_ = true;
        } else if (name == "formula1") {
            in_formula_ = true;
        } else if (name == "row") {
            sheet.row_refs.push_back(attrs["r"]);
            sheet.row_heights[attrs["r"]] = attrs["ht"];
        } else {
            attrs[""] = std::string(name);
            sheet.elements.push_back(std::move(attrs));
        }
    }
    void end_element(std::string_view name) override {
        if (name == "c") current_.clear();
        if (name == "t") in_text_ = false;
        if (name == "formula1") in_formula_ = false;
    }
    void text(std::string_view chars) override {
        if (in_text_) sheet.cells[current_].text += chars;
        if (in_formula_) sheet.formula += chars;
    }

private:
    std::string current_;
    bool in_text_ = false;
    bool in_formula_ = false;
};

class SheetNames final : public xml::EventHandler {
public:
    std::vector<std::string> names;
    void start_element(std::string_view name, std::span<const xml::Attribute> attributes) override {
        if (name != "sheet") return;
        if (auto* a = xml::find_attribute(attributes, "name")) names.emplace_back(a->value);
    }
    void end_element(std::string_view) override {}
    void text(std::string_view) override {}
};

struct ReadWorkbook {
    std::vector<std::string> sheet_names;
    std::vector<ReadSheet> sheets;
    std::map<std::string, std::string> parts;  // the fixed parts' texts
};

// Through the project's package reader, within its limits; fails the test when a part is missing.
inline ReadWorkbook read_workbook(const std::string& bytes) {
    ReadWorkbook out;
    auto package = xlsx::Package::open(bytes);
    EXPECT_TRUE(package.has_value()) << "the package does not open";
    if (!package) return out;
    for (const char* part : {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                             "xl/styles.xml"}) {
        auto text = package->read_text(part);
        EXPECT_TRUE(text.has_value()) << part;
        if (text) out.parts[part] = *text;
    }
    SheetNames names;
    EXPECT_TRUE(xml::parse_xml(out.parts["xl/workbook.xml"], names));
    out.sheet_names = names.names;
    for (std::size_t i = 0; i < names.names.size(); ++i) {
        auto text = package->read_text("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml");
        EXPECT_TRUE(text.has_value()) << "sheet " << i + 1;
        SheetReader reader;
        if (text) {
            EXPECT_TRUE(xml::parse_xml(*text, reader)) << "sheet " << i + 1;
        }
        out.sheets.push_back(std::move(reader.sheet));
    }
    return out;
}

// Python's zipfile and minidom: every entry deflated, dated 1980-01-01 00:00:00, in the writer's
// order, and every part a well-formed XML document. Empty when all holds, else what failed.
inline std::string independent_check(const std::string& bytes, std::size_t sheet_count) {
    char name[] = "/tmp/roster-workbook-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return "no temporary file";
    {
        std::ofstream out(name, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string expected = "['[Content_Types].xml', '_rels/.rels', 'xl/workbook.xml', 'xl/_rels/workbook.xml.rels', "
                           "'xl/styles.xml'";
    for (std::size_t i = 1; i <= sheet_count; ++i) expected += ", 'xl/worksheets/sheet" + std::to_string(i) + ".xml'";
    expected += "]";
    const std::string script =
        "import sys, zipfile, xml.dom.minidom\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "names = [i.filename for i in z.infolist()]\n"
        "assert str(names) == sys.argv[2], names\n"
        "for i in z.infolist():\n"
        "    assert i.compress_type == zipfile.ZIP_DEFLATED, i.filename\n"
        "    assert i.date_time == (1980, 1, 1, 0, 0, 0), (i.filename, i.date_time)\n"
        "    xml.dom.minidom.parseString(z.read(i.filename))\n"
        "assert z.testzip() is None\n";
    char script_name[] = "/tmp/roster-workbook-check-XXXXXX";
    int sfd = mkstemp(script_name);
    if (sfd < 0) return "no temporary script";
    {
        std::ofstream out(script_name);
        out << script;
    }
    const std::string command = "python3 " + std::string(script_name) + " " + name + " \"" + expected + "\"";
    int rc = std::system(command.c_str());
    std::remove(name);
    std::remove(script_name);
    close(fd);
    close(sfd);
    return rc == 0 ? "" : "python check failed (" + std::to_string(rc) + ")";
}

}  // namespace tessaro::ta::testing
