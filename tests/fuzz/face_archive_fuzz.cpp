// The face archive reader on arbitrary archives, as the import walks them: every entry is passed
// over, skipped, refused as too large or taken as a photo whose declared size is within 2 MiB, its
// names decoded to valid UTF-8, and no photo read yields more than 2 MiB and one byte; the file names
// are matched against a small index. The same bytes are also read as a quality manifest.
//
// Input: the archive bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text.hpp"
#include "fuzz/fuzz_check.hpp"
#include "lcd_face/face_archive.hpp"
#include "lcd_face/face_match.hpp"
#include "lcd_face/import_hints.hpp"

namespace tessaro::fuzz {
namespace {

const lcd_face::FaceMatchIndex& match_index() {
    static const lcd_face::FaceMatchIndex idx({{1, "zhangsan", "张三", "E1024", "C77", "ding-1"},
                                               {2, "lisi", "张三", "", "", ""},
                                               {3, "wang.wu", "王五", "0003", "", ""}});
    return idx;
}

}  // namespace
}  // namespace tessaro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaro;
    using Kind = lcd_face::FaceArchiveEntry::Kind;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (auto hints = lcd_face::parse_quality_manifest(bytes)) {
        for (const auto& [key, hint] : *hints) fuzz::require(key == text::to_lower_unicode(key), "hint keys are lower-cased");
    }

    auto archive = lcd_face::FaceArchive::open(bytes);
    if (!archive) return 0;
    fuzz::require(archive->entry_count() <= lcd_face::kMaxFaceArchiveEntries, "at most 2000 entries open");
    for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
        auto e = archive->entry(i);
        if (e.kind == Kind::PassedOver) continue;
        fuzz::require(text::is_valid_utf8(e.name) && text::is_valid_utf8(e.bare_name), "names are text");
        fuzz::require(e.bare_name.find('/') == std::string::npos, "a bare name has no folder");
        fuzz::require(!e.bare_name.starts_with('.'), "hidden files are passed over");
        if (e.kind == Kind::NotPhoto) continue;
        fuzz::require(e.bare_name.size() > e.stem.size() && e.bare_name.starts_with(e.stem), "the stem begins the name");
        if (e.kind == Kind::TooLarge) {
            fuzz::require(e.declared_size > lcd_face::kMaxArchivePhotoBytes, "too large means over 2 MiB declared");
            continue;
        }
        fuzz::require(e.declared_size <= lcd_face::kMaxArchivePhotoBytes, "a photo is declared within 2 MiB");
        auto match = lcd_face::match_face_file_name(e.stem, fuzz::match_index());
        if (auto* id = std::get_if<std::int32_t>(&match)) fuzz::require(*id >= 1 && *id <= 3, "a match is an account");
        if (auto photo = archive->read_photo(i))
            fuzz::require(photo->size() <= lcd_face::kMaxArchivePhotoBytes + 1, "at most 2 MiB and one byte are read");
    }
    return 0;
}
