/*
 * Parses a 64-bit Windows executable from a string holding the whole file, without calling
 * Windows. read_pe_image walks the headers to the section table, then the three-level resource
 * tree, and copies each resource it keeps out of the file. The bytes of a version resource then go
 * to read_version_resource, which descends through nested blocks with read_block. Positions are
 * byte offsets into the string at hand, and the number readers throw when one would run past its
 * end.
 */
#include "support/pe_resources.hpp"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorn::testing {

namespace {

// memcpy is used because the offset need not be aligned for a 32-bit access. The bytes are taken
// in the host's order, so this expects a little-endian machine, as the file format is.
std::uint32_t u32(const std::string& d, std::size_t at) {
    if (at + 4 > d.size()) throw std::runtime_error("truncated image");
    std::uint32_t v;
    std::memcpy(&v, d.data() + at, 4);
    return v;
}
std::uint16_t u16(const std::string& d, std::size_t at) {
    if (at + 2 > d.size()) throw std::runtime_error("truncated image");
    std::uint16_t v;
    std::memcpy(&v, d.data() + at, 2);
    return v;
}

struct Section {
    std::uint32_t virtual_address, virtual_size, raw_offset, raw_size;
};

// Turns an address in the loaded image into a file offset. With a section at address 0x5000 stored
// at 0x3000, 0x5010 becomes 0x3010. The larger of the two sizes bounds the section, since either
// may exceed the other.
std::size_t rva_to_offset(const std::vector<Section>& sections, std::uint32_t rva) {
    for (const auto& s : sections)
        if (rva >= s.virtual_address && rva < s.virtual_address + std::max(s.virtual_size, s.raw_size))
            return s.raw_offset + (rva - s.virtual_address);
    throw std::runtime_error("address outside the sections");
}

std::string utf16_to_utf8(const std::string& d, std::size_t at, std::size_t units) {
    std::string out;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t c = u16(d, at + 2 * i);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
            // Joins a surrogate pair and consumes its second unit through ++i: D83D DE00 gives
            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (u16(d, at + 2 * ++i) - 0xDC00);
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A version block: length, value length, type, key, value, children; each aligned to 4 bytes.
struct Block {
    std::string key;
    std::size_t value_at = 0, value_bytes = 0;
    std::size_t end = 0;
    // Offsets of the direct children only, not yet parsed; the caller runs read_block on those it
    // wants.
    std::vector<std::size_t> children;
};

Block read_block(const std::string& d, std::size_t at) {
    Block b;
    std::uint16_t length = u16(d, at), value_length = u16(d, at + 2), type = u16(d, at + 4);
    b.end = at + length;
    // Six bytes are the three 16-bit fields before the key, so a shorter length cannot be a block.
    if (b.end > d.size() || length < 6) throw std::runtime_error("bad version block");
    std::size_t p = at + 6;
    std::size_t key_start = p;
    while (u16(d, p) != 0) p += 2;
    b.key = utf16_to_utf8(d, key_start, (p - key_start) / 2);
    p += 2;
    // Rounds up to the next multiple of 4. For the root, 6 header bytes, 15 key characters and the
    // terminator end at 38, so the value starts at 40.
    p = (p + 3) & ~std::size_t{3};
    b.value_at = p;
    // Type 1 marks text, whose length is counted in 16-bit units; binary values are counted in
    // bytes.
    b.value_bytes = type == 1 ? value_length * 2u : value_length;
    p += b.value_bytes;
    p = (p + 3) & ~std::size_t{3};
    while (p + 6 <= b.end) {
        std::uint16_t child_length = u16(d, p);
        // A zero length would never advance p, so it ends the list.
        if (child_length == 0) break;
        b.children.push_back(p);
        p += child_length;
        p = (p + 3) & ~std::size_t{3};
    }
    return b;
}

}  // namespace

PeImage read_pe_image(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream s;
    s << in.rdbuf();
    std::string d = s.str();
    if (d.size() < 0x40 || d.compare(0, 2, "MZ") != 0) throw std::runtime_error("no MZ header");
    std::size_t pe = u32(d, 0x3C);
    // The length is given explicitly because the signature contains NUL bytes, at which a plain
    // literal would end.
    if (d.compare(pe, 4, std::string("PE\0\0", 4)) != 0) throw std::runtime_error("no PE header");
    PeImage image;
    image.machine = u16(d, pe + 4);
    std::uint16_t section_count = u16(d, pe + 6);
    std::uint16_t optional_size = u16(d, pe + 20);
    std::size_t optional = pe + 24;
    // The offsets 68 and 112 used below hold for the 64-bit optional header, hence the check comes
    // first.
    if (u16(d, optional) != 0x20B) throw std::runtime_error("not a 64-bit image");
    image.subsystem = u16(d, optional + 68);
    // The data directories begin at 112 with 8 bytes each, and index 2 is the resource directory.
    std::uint32_t resource_rva = u32(d, optional + 112 + 2 * 8);

    std::vector<Section> sections;
    std::size_t table = optional + optional_size;
    for (std::size_t i = 0; i < section_count; ++i) {
        std::size_t at = table + 40 * i;
        // The header stores size before address in both pairs, so the offsets are swapped here to
        // fit the field order of Section.
        sections.push_back({u32(d, at + 12), u32(d, at + 8), u32(d, at + 20), u32(d, at + 16)});
    }
    if (resource_rva == 0) return image;
    std::size_t root = rva_to_offset(sections, resource_rva);

    // Visits one directory: a 16-byte header whose last two words count the named and the numbered
    // entries, then 8 bytes per entry.
    auto entries = [&](std::size_t dir, auto visit) {
        std::size_t count = std::size_t{u16(d, dir + 12)} + u16(d, dir + 14);
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t name = u32(d, dir + 16 + 8 * i), target = u32(d, dir + 16 + 8 * i + 4);
            visit(name, target);
        }
    };
    entries(root, [&](std::uint32_t type, std::uint32_t type_target) {
        // The top bit of the first word marks a name instead of an id, and that of the second a
        // subdirectory instead of a leaf.
        if ((type & 0x80000000u) || !(type_target & 0x80000000u)) return;
        entries(root + (type_target & 0x7FFFFFFFu), [&](std::uint32_t id, std::uint32_t id_target) {
            if ((id & 0x80000000u) || !(id_target & 0x80000000u)) return;
            bool first = true;
            entries(root + (id_target & 0x7FFFFFFFu), [&](std::uint32_t, std::uint32_t leaf) {
                if (!first || (leaf & 0x80000000u)) return;
                first = false;
                // Directory and leaf offsets count from the resource root, but the data address
                // inside the leaf is relative to the image and has to go through the sections.
                std::size_t entry = root + leaf;
                std::size_t data = rva_to_offset(sections, u32(d, entry));
                std::uint32_t size = u32(d, entry + 4);
                if (data + size > d.size()) throw std::runtime_error("resource outside the file");
                image.resources[type][id] = d.substr(data, size);
            });
        });
    });
    return image;
}

// Gives nullopt when the root key, the 52-byte fixed part or its signature does not fit; a
// malformed block throws instead.
std::optional<VersionResource> read_version_resource(const std::string& d) {
    Block root = read_block(d, 0);
    if (root.key != "VS_VERSION_INFO" || root.value_bytes < 52 || u32(d, root.value_at) != 0xFEEF04BDu)
        return std::nullopt;
    VersionResource v;
    v.file_version_ms = u32(d, root.value_at + 8);
    v.file_version_ls = u32(d, root.value_at + 12);
    v.product_version_ms = u32(d, root.value_at + 16);
    v.product_version_ls = u32(d, root.value_at + 20);
    for (std::size_t child : root.children) {
        Block info = read_block(d, child);
        if (info.key != "StringFileInfo") continue;
        for (std::size_t table_at : info.children) {
            Block table = read_block(d, table_at);
            // Strings of all tables land in one map, so a key repeated in a later table replaces
            // the earlier text.
            for (std::size_t string_at : table.children) {
                Block str = read_block(d, string_at);
                // Drops trailing terminators that the stored length may include, so that the text
                // compares equal to a plain literal.
                std::size_t units = str.value_bytes / 2;
                while (units > 0 && u16(d, str.value_at + 2 * (units - 1)) == 0) --units;
                v.strings[str.key] = utf16_to_utf8(d, str.value_at, units);
            }
        }
    }
    return v;
}

}  // namespace vorn::testing
