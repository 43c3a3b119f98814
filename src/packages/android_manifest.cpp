/*
 * Walks the chunks of a binary XML document in order and gathers the few facts wanted from it.
 * parse_android_manifest moves from chunk to chunk by declared size and keeps its state in a Walk:
 * the string pool and the resource map fill it, and start elements look their names and values up
 * in it by index. Pool and map therefore have to come before the elements that refer to them. A
 * broken chunk ends the walk but keeps what was gathered, while a broken pool fails the whole
 * document.
 */
#include "packages/android_manifest.hpp"

#include "core/text.hpp"

namespace tessaro::packages {

namespace {

constexpr std::uint16_t kXmlDocument = 0x0003;
constexpr std::uint16_t kStringPool = 0x0001;
constexpr std::uint16_t kResourceMap = 0x0180;
constexpr std::uint16_t kStartElement = 0x0102;
constexpr std::uint32_t kUtf8Pool = 0x100;
constexpr std::uint32_t kNoIndex = 0xFFFFFFFF;
// start_element reads fixed fields up to byte 29, the attribute count being at 28 and 29, so a
// shorter chunk would be read past its end.
constexpr std::size_t kMinStartElement = 30;
// The last field read from an attribute is its data at bytes 16 to 19. Longer records are accepted
// and stepped over by their declared size.
constexpr std::size_t kMinAttributeSize = 20;

constexpr std::uint8_t kTypeString = 0x03;
constexpr std::uint8_t kTypeDecimal = 0x10;
constexpr std::uint8_t kTypeHex = 0x11;

constexpr std::uint32_t kResVersionCode = 0x0101021B;
constexpr std::uint32_t kResVersionName = 0x0101021C;
constexpr std::uint32_t kResMinSdk = 0x0101020C;
constexpr std::uint32_t kResTargetSdk = 0x01010270;

// The cast keeps a byte of 0x80 or more from being sign-extended into the upper bits. None of the
// three readers checks bounds; callers do so first.
std::uint32_t u8(std::string_view b, std::size_t at) { return static_cast<unsigned char>(b[at]); }
std::uint32_t le16(std::string_view b, std::size_t at) { return u8(b, at) | u8(b, at + 1) << 8; }
std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// UTF-16LE units, each unpaired surrogate as U+FFFD.
std::string utf16_text(std::string_view b, std::size_t at, std::size_t units) {
    std::string out;
    for (std::size_t i = 0; i < units; ++i) {
        char32_t c = le16(b, at + 2 * i);
        // The test against units comes before the low half is read, so a high surrogate in last
        // place does not reach beyond the string.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
            char32_t low = le16(b, at + 2 * (i + 1));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // The units D83D DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra ++i
                // consumes the second unit of the pair.
                text::append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        text::append_utf8(out, c >= 0xD800 && c <= 0xDFFF ? U'\uFFFD' : c);
    }
    return out;
}

// What has been learnt so far in one document. Lookups before the pool is read find no string, so
// elements met that early are ignored.
struct Walk {
    std::vector<std::string> pool;
    bool pool_read = false;  // a pool with at least one string
    // Runs parallel to the pool: entry i is the resource id of the attribute whose name is pool
    // string i.
    std::vector<std::uint32_t> resource_ids;
    bool map_read = false;
    bool manifest_seen = false;
    ManifestFacts facts;

    // Null for an index outside the pool, which includes kNoIndex because the pool holds at most
    // 65,536 strings. The pointer is good only until the pool is replaced.
    const std::string* string_at(std::uint32_t index) const {
        return index < pool.size() ? &pool[index] : nullptr;
    }

    // The text of an attribute value: the pool string it names, trimmed, not empty and without
    // control characters.
    std::optional<std::string> attribute_text(std::uint8_t type, std::uint32_t raw, std::uint32_t data) const {
        // A string value names its text in data. Any other type can only offer the raw text it was
        // written as, if the document kept it.
        std::uint32_t index = type == kTypeString ? data : raw;
        if (type != kTypeString && raw == kNoIndex) return std::nullopt;
        const std::string* s = string_at(index);
        if (!s) return std::nullopt;
        std::string_view t = text::trim(*s);
        if (t.empty() || text::has_control_character(t)) return std::nullopt;
        return std::string(t);
    }

    // Typed integers give their 32 data bits as they are, read as unsigned. Anything else must be
    // decimal text with an optional plus, so "+30" gives 30 while "-1" and "0x1E" give none.
    std::optional<std::uint32_t> attribute_integer(std::uint8_t type, std::uint32_t raw, std::uint32_t data) const {
        if (type == kTypeDecimal || type == kTypeHex) return data;
        auto t = attribute_text(type, raw, data);
        if (!t) return std::nullopt;
        std::string_view digits = *t;
        if (digits.starts_with('+')) digits.remove_prefix(1);
        if (digits.empty()) return std::nullopt;
        std::uint64_t v = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
            // Tested after each digit, so v stays far below the 64-bit limit however long the text
            // is; 4294967296 is the first value refused.
            if (v > 0xFFFFFFFFu) return std::nullopt;
        }
        return static_cast<std::uint32_t>(v);
    }

    // Reads a start element; true when the walk may end early.
    bool start_element(std::string_view chunk, std::size_t header_size) {
        const std::string* name = string_at(le32(chunk, 20));
        if (!name || (*name != "manifest" && *name != "uses-sdk")) return false;
        bool manifest = *name == "manifest";
        if (manifest) manifest_seen = true;
        std::size_t start = le16(chunk, 24), size = le16(chunk, 26), count = le16(chunk, 28);
        // Smaller records would make the fixed reads below run into the next record or past the
        // chunk. The attributes are then skipped, but the element still counts as seen.
        if (size >= kMinAttributeSize) {
            for (std::size_t i = 0; i < count; ++i) {
                // Attributes start relative to the end of the chunk header. With a header of 16, a
                // start of 20 and a size of 20, the first two lie at 36 and 56.
                std::size_t at = header_size + start + i * size;
                if (at + size > chunk.size()) break;
                std::uint32_t name_index = le32(chunk, at + 4);
                std::uint32_t raw = le32(chunk, at + 8);
                std::uint8_t type = static_cast<std::uint8_t>(u8(chunk, at + 15));
                std::uint32_t data = le32(chunk, at + 16);
                const std::string* attr = string_at(name_index);
                std::string_view attr_name = attr ? std::string_view(*attr) : std::string_view();
                std::uint32_t res = name_index < resource_ids.size() ? resource_ids[name_index] : 0;
                // Either key is enough: the id finds an attribute whose name in the pool is
                // missing or changed, the name finds one in a document without a resource map.
                auto is = [&](std::uint32_t id, std::string_view n) { return (id != 0 && res == id) || attr_name == n; };
                if (manifest) {
                    // "package" is matched by name alone. A later match replaces an earlier value,
                    // even with none when its own value is unusable.
                    if (attr_name == "package") facts.package = attribute_text(type, raw, data);
                    else if (is(kResVersionCode, "versionCode")) facts.version_code = attribute_integer(type, raw, data);
                    else if (is(kResVersionName, "versionName")) facts.version_name = attribute_text(type, raw, data);
                } else {
                    if (is(kResMinSdk, "minSdkVersion")) facts.min_sdk = attribute_integer(type, raw, data);
                    else if (is(kResTargetSdk, "targetSdkVersion")) facts.target_sdk = attribute_integer(type, raw, data);
                }
            }
        }
        // The manifest's own attributes are read in the same call that sets manifest_seen, so only
        // the two SDK levels can still be outstanding. If either is absent, the walk goes on to
        // the end.
        return manifest_seen && facts.min_sdk && facts.target_sdk;
    }
};

}  // namespace

// All or nothing: a single string out of bounds refuses the pool, because leaving it out would
// shift every later index.
std::optional<std::vector<std::string>> read_string_pool(std::string_view chunk) {
    if (chunk.size() < 24) return std::nullopt;
    std::size_t header_size = le16(chunk, 2);
    std::uint32_t count = le32(chunk, 8);
    // Tested before reserve, so a declared count cannot claim more memory than the cap allows.
    if (count > kMaxPoolStrings) return std::nullopt;
    bool utf8 = (le32(chunk, 16) & kUtf8Pool) != 0;
    // Kept in 64 bits because the sum with a string's offset can exceed 32 bits and would wrap to
    // a position that looks valid.
    std::uint64_t strings_start = le32(chunk, 20);
    std::vector<std::string> pool;
    pool.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t entry = header_size + 4ull * i;
        if (entry + 4 > chunk.size()) return std::nullopt;
        std::uint64_t p = strings_start + le32(chunk, static_cast<std::size_t>(entry));
        // Captures p by reference, so each call measures from wherever p has moved to by then.
        auto inside = [&](std::uint64_t n) { return p + n <= chunk.size(); };
        if (!inside(1)) return std::nullopt;
        if (utf8) {
            // The length in UTF-16 units (skipped), then the length in bytes; each one byte, or two
            // when the first has its high bit set.
            std::size_t units_width = u8(chunk, p) & 0x80 ? 2 : 1;
            // Covers the skipped length and the first byte of the next one, both of which are read
            // below.
            if (!inside(units_width + 1)) return std::nullopt;
            p += units_width;
            std::uint64_t length = u8(chunk, p);
            if (length & 0x80) {
                if (!inside(2)) return std::nullopt;
                // The bytes 81 05 give (1 << 8) | 5 = 261.
                length = (length & 0x7F) << 8 | u8(chunk, p + 1);
                p += 2;
            } else {
                p += 1;
            }
            if (!inside(length)) return std::nullopt;
            pool.push_back(text::make_valid_utf8(chunk.substr(p, length)));
        } else {
            if (!inside(2)) return std::nullopt;
            std::uint64_t length = le16(chunk, p);
            p += 2;
            if (length & 0x8000) {
                if (!inside(2)) return std::nullopt;
                // The first unit holds the high part: 8001 0002 gives 0x10002, which is 65,538
                // units.
                length = (length & 0x7FFF) << 16 | le16(chunk, p);
                p += 2;
            }
            // The length counts units of two bytes each, hence the doubling.
            if (!inside(2 * length)) return std::nullopt;
            pool.push_back(utf16_text(chunk, p, length));
        }
    }
    return pool;
}

std::optional<ManifestFacts> parse_android_manifest(std::string_view doc) {
    if (doc.size() < 8 || le16(doc, 0) != kXmlDocument) return std::nullopt;
    std::size_t pos = le16(doc, 2);
    // Establishes pos <= doc.size(), without which the unsigned subtraction in the loop would
    // wrap. The size check on each chunk preserves it.
    if (doc.size() < pos + 8) return std::nullopt;
    Walk walk;
    while (doc.size() - pos >= 8) {
        std::size_t type = le16(doc, pos), header_size = le16(doc, pos + 2), size = le32(doc, pos + 4);
        // A size below 8 includes zero, which would leave pos standing still. Breaking here
        // instead of failing lets a document cut off at the read limit still yield the facts
        // before the cut.
        if (size < 8 || size < header_size || size > doc.size() - pos) break;
        std::string_view chunk = doc.substr(pos, size);
        bool done = false;
        if (type == kStringPool) {
            if (!walk.pool_read) {
                auto pool = read_string_pool(chunk);
                if (!pool) return std::nullopt;
                walk.pool = std::move(*pool);
                // An empty pool does not count as read, so a later one can still supply the
                // strings. Once a pool has strings, further pools are ignored.
                walk.pool_read = !walk.pool.empty();
            }
        } else if (type == kResourceMap) {
            if (!walk.map_read) {
                walk.resource_ids.clear();
                // Up to three trailing bytes that make no full id are ignored.
                for (std::size_t at = header_size; at + 4 <= size; at += 4) walk.resource_ids.push_back(le32(chunk, at));
                walk.map_read = !walk.resource_ids.empty();
            }
        } else if (type == kStartElement) {
            if (size < kMinStartElement) break;
            done = walk.start_element(chunk, header_size);
        }
        if (done) break;
        pos += size;
    }
    if (!walk.manifest_seen) return std::nullopt;
    return walk.facts;
}

}  // namespace tessaro::packages
