#include "open_api/legacy_media.hpp"

#include <array>

#include "core/text.hpp"

namespace tessaro::open_api {

namespace {

constexpr std::string_view kSelectLegacyMedia = R"sql(
SELECT mime_type, data_base64 FROM attendance_native.legacy_media WHERE org_num = $1::int4 AND id = $2::int8
)sql";

constexpr std::array<int, 256> make_alphabet() {
    std::array<int, 256> t{};
    for (auto& v : t) v = -1;
    const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(chars[i])] = i;
    return t;
}

constexpr std::array<int, 256> kAlphabet = make_alphabet();

}  // namespace

std::optional<std::string> decode_base64_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return std::nullopt;  // data after padding
            v[k] = kAlphabet[static_cast<unsigned char>(c)];
            if (v[k] < 0) return std::nullopt;
        }
        std::uint32_t group = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<char>(group >> 16));
        if (pad < 2) out.push_back(static_cast<char>((group >> 8) & 0xff));
        if (pad < 1) out.push_back(static_cast<char>(group & 0xff));
        // Bits that padding leaves over must be zero in canonical Base64.
        if ((pad == 1 && (v[2] & 0x03)) || (pad == 2 && (v[1] & 0x0f))) return std::nullopt;
    }
    return out;
}

db::DbResult<std::optional<LegacyMedia>> load_legacy_media(const db::DbPool& pool, std::int32_t org_num,
                                                           std::int64_t media_id) {
    auto row = pool.query_opt<std::string, std::string>(kSelectLegacyMedia, org_num, media_id);
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return std::optional<LegacyMedia>();
    auto& [mime, data] = **row;
    auto bytes = decode_base64_strict(text::trim(data));
    if (!bytes || bytes->empty()) return std::optional<LegacyMedia>();
    return std::optional<LegacyMedia>(LegacyMedia{std::move(mime), std::move(*bytes)});
}

}  // namespace tessaro::open_api
