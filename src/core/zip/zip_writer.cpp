#include "core/zip/zip_writer.hpp"

#include <zip.h>

namespace tessaro::zip {

namespace {

// MS-DOS date of 1980-01-01: year 0 since 1980, month 1, day 1.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;

std::string error_text(zip_error_t* e) {
    const char* s = zip_error_strerror(e);
    return s ? s : "zip error";
}

}  // namespace

std::expected<std::string, std::string> write_zip(std::vector<ZipEntry> entries, int deflate_level) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!target) {
        std::string text = error_text(&error);
        zip_error_fini(&error);
        return std::unexpected(text);
    }
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    if (!archive) {
        std::string text = error_text(&error);
        zip_error_fini(&error);
        zip_source_free(target);
        return std::unexpected(text);
    }
    zip_error_fini(&error);
    // The target stays ours after the archive is closed, so its bytes can be read back.
    zip_source_keep(target);

    auto fail = [&](std::string text) -> std::expected<std::string, std::string> {
        zip_discard(archive);
        zip_source_free(target);
        return std::unexpected(std::move(text));
    };
    for (const auto& e : entries) {
        // The data stays in `entries` until the archive is written; libzip reads it from there.
        zip_source_t* data = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
        if (!data) return fail(zip_strerror(archive));
        zip_int64_t index = zip_file_add(archive, e.name.c_str(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(data);
            return fail(zip_strerror(archive));
        }
        auto i = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive, i, e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                     e.deflate ? static_cast<zip_uint32_t>(deflate_level) : 0) != 0 ||
            zip_file_set_dostime(archive, i, kDosTime, kDosDate, 0) != 0)
            return fail(zip_strerror(archive));
    }
    if (zip_close(archive) != 0) return fail(zip_strerror(archive));
    entries.clear();  // the archive holds its own copy now

    std::string out;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(target, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || zip_source_open(target) != 0) {
        zip_source_free(target);
        return std::unexpected(std::string("cannot read back the archive"));
    }
    out.resize(static_cast<std::size_t>(st.size));
    std::size_t got = 0;
    while (got < out.size()) {
        zip_int64_t n = zip_source_read(target, out.data() + got, out.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    zip_source_close(target);
    zip_source_free(target);
    if (got != out.size()) return std::unexpected(std::string("cannot read back the archive"));
    return out;
}

}  // namespace tessaro::zip
