/*
 * Builds, byte by byte, the packages and form bodies that the tests feed to the inspection code
 * and the server. A manifest description becomes two elements, which are turned into a string
 * pool, an optional id map and element chunks behind a document header. Those bytes then go into a
 * ZIP as its root manifest entry. Firmware images are zeroed buffers with texts written at fixed
 * offsets, and either kind can be wrapped in a multipart body. The calls share no state, so equal
 * arguments describe equal content.
 */
#include "packages/package_fixtures.hpp"

#include <map>

#include "core/zip/zip_writer.hpp"

namespace tessaro::testing {

namespace {

// Writes the low byte first and drops everything above 16 bits: 0x0102 becomes 02 01.
void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
// Overwrites four bytes that must already exist; it never grows the string.
void set32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The input must be well-formed UTF-8, because the lead byte alone decides how many bytes are
// consumed.
std::u16string utf16(const std::string& s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // The mask keeps the payload bits of the lead byte: for three bytes, 0xFF >> 4 is 0x0F.
        cp = n == 1 ? c : c & (0xFF >> (n + 1));
        for (int k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
        i += static_cast<std::size_t>(n);
        // Characters beyond 16 bits become a surrogate pair: U+20000 leaves 0x10000, giving 0xD840
        // and 0xDC00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// Collects the string data first, because the header and the offset table in front of it depend on
// its layout.
std::string string_pool(const std::vector<std::string>& strings, bool utf8) {
    std::string data;
    std::vector<std::uint32_t> offsets;
    for (const auto& s : strings) {
        offsets.push_back(static_cast<std::uint32_t>(data.size()));
        if (utf8) {
            auto units = utf16(s).size();
            // UTF-8 strings carry two lengths, UTF-16 units and then bytes. The one-byte form used
            // here suits lengths up to 127.
            data += static_cast<char>(units);
            data += static_cast<char>(s.size());
            data += s;
            data += '\0';
        } else {
            auto u = utf16(s);
            put16(data, static_cast<std::uint32_t>(u.size()));
            for (char16_t c : u) put16(data, c);
            put16(data, 0);
        }
    }
    while (data.size() % 4) data += '\0';
    std::string chunk;
    put16(chunk, 0x0001);
    put16(chunk, 28);
    put32(chunk, 0);  // size, set below
    put32(chunk, static_cast<std::uint32_t>(strings.size()));
    put32(chunk, 0);
    put32(chunk, utf8 ? 0x100 : 0);
    // Strings start after the 28-byte header and four bytes per offset, so at 40 for three
    // strings. The offsets count from there.
    put32(chunk, static_cast<std::uint32_t>(28 + 4 * strings.size()));
    put32(chunk, 0);
    for (auto o : offsets) put32(chunk, o);
    chunk += data;
    set32(chunk, 4, static_cast<std::uint32_t>(chunk.size()));
    return chunk;
}

}  // namespace

std::string binary_xml(const std::vector<XmlElement>& elements, bool utf8_pool) {
    // Attribute names with resource ids come first, so that the map's positions are their indices.
    std::vector<std::string> strings;
    std::vector<std::uint32_t> ids;
    std::map<std::string, std::uint32_t> index;
    // Returns the index of a known string or appends it, so a repeated string keeps its first
    // index.
    auto intern = [&](const std::string& s) {
        auto [it, fresh] = index.emplace(s, static_cast<std::uint32_t>(strings.size()));
        if (fresh) strings.push_back(s);
        return it->second;
    };
    for (const auto& e : elements)
        for (const auto& a : e.attributes)
            if (a.resource_id && !index.count(a.name)) {
                // Name and id are added together and once per name, which keeps position i of the
                // map matched to string i.
                intern(a.name);
                ids.push_back(a.resource_id);
            }
    for (const auto& e : elements) {
        intern(e.name);
        for (const auto& a : e.attributes) {
            intern(a.name);
            if (a.text) intern(*a.text);
        }
    }
    // The pool can be written once both passes are over, as the element chunks refer to strings by
    // final index.
    std::string body = string_pool(strings, utf8_pool);
    if (!ids.empty()) {
        put16(body, 0x0180);
        put16(body, 8);
        put32(body, static_cast<std::uint32_t>(8 + 4 * ids.size()));
        for (auto id : ids) put32(body, id);
    }
    for (const auto& e : elements) {
        std::string chunk;
        put16(chunk, 0x0102);
        put16(chunk, 16);
        // A 16-byte node header and 20 fixed bytes, then 20 per attribute: two attributes make 76.
        put32(chunk, static_cast<std::uint32_t>(36 + 20 * e.attributes.size()));
        put32(chunk, 1);           // line
        put32(chunk, 0xFFFFFFFF);  // comment
        put32(chunk, 0xFFFFFFFF);  // namespace
        put32(chunk, index.at(e.name));
        put16(chunk, 20);  // attribute start
        put16(chunk, 20);  // attribute size
        put16(chunk, static_cast<std::uint32_t>(e.attributes.size()));
        put16(chunk, 0);
        put16(chunk, 0);
        put16(chunk, 0);
        for (const auto& a : e.attributes) {
            put32(chunk, 0xFFFFFFFF);
            put32(chunk, index.at(a.name));
            put32(chunk, a.text ? index.at(*a.text) : 0xFFFFFFFF);
            put16(chunk, 8);
            chunk += '\0';
            chunk += static_cast<char>(a.type);
            // A string value repeats its pool index as data; other types store their number.
            put32(chunk, a.type == 0x03 && a.text ? index.at(*a.text) : a.data);
        }
        body += chunk;
    }
    std::string doc;
    put16(doc, 0x0003);
    put16(doc, 8);
    put32(doc, static_cast<std::uint32_t>(8 + body.size()));
    return doc + body;
}

// A missing version name or code leaves its attribute out altogether, rather than writing an empty
// one.
std::string android_manifest(const ManifestSpec& s) {
    XmlElement manifest{"manifest", {{"package", 0, 0x03, s.package}}};
    if (s.version_code) manifest.attributes.push_back({"versionCode", kResVersionCode, 0x10, std::nullopt, *s.version_code});
    if (s.version_name) manifest.attributes.push_back({"versionName", kResVersionName, 0x03, *s.version_name});
    XmlElement sdk{"uses-sdk",
                   {{"minSdkVersion", kResMinSdk, 0x10, std::nullopt, s.min_sdk},
                    {"targetSdkVersion", kResTargetSdk, 0x10, std::nullopt, s.target_sdk}}};
    return binary_xml({manifest, sdk}, s.utf8_pool);
}

std::string make_apk(const std::optional<std::string>& manifest,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<zip::ZipEntry> zip;
    if (manifest) zip.push_back({"AndroidManifest.xml", *manifest});
    // The explicit length of 8 keeps the NUL at the end of the signature.
    zip.push_back({"classes.dex", std::string("dex\n035\0", 8) + std::string(200, 'x')});
    for (const auto& [name, data] : entries) zip.push_back({name, data});
    return *zip::write_zip(std::move(zip));
}

// Sizes below 64 are raised to 64, so that the magic number and the first bytes of the version
// field always fit.
std::string esp_image(const EspSpec& s) {
    std::string b(std::max<std::size_t>(s.size, 64), '\0');
    b[0] = static_cast<char>(0xE9);
    b[1] = 4;
    // Stored low byte first as 32 54 CD AB, so byte 33 is 0x54.
    set32(b, 32, 0xABCD5432);
    // Copies what fits both the field and the image. Shorter texts are followed by the buffer's
    // zeros, while a text of full width has no terminator.
    auto field = [&](std::size_t at, std::size_t width, const std::string& text) {
        if (b.size() < at) return;
        for (std::size_t i = 0; i < width && i < text.size() && at + i < b.size(); ++i) b[at + i] = text[i];
    };
    field(48, 32, s.version);
    field(80, 32, s.project_name);
    field(112, 16, s.time);
    field(128, 16, s.date);
    field(144, 32, s.idf_version);
    return b;
}

std::pair<std::string, std::string> package_form(const PackageForm& form) {
    // The boundary must not occur inside the package bytes, or the part would end early.
    const std::string boundary = "----tessaroPackageForm7MA4YWxk";
    std::string body;
    if (form.metadata)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"metadata\"\r\n\r\n" + *form.metadata + "\r\n";
    if (form.apk)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"apk\"; filename=\"" + form.apk->first +
                "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + form.apk->second + "\r\n";
    body += "--" + boundary + "--\r\n";
    return {body, "multipart/form-data; boundary=" + boundary};
}

}  // namespace tessaro::testing
