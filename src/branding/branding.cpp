#include "branding/branding.hpp"

#include <algorithm>

#include "assets/asset_store.hpp"
#include "core/text.hpp"

namespace tessaro::branding {

namespace {

constexpr std::string_view kSelectSettings = R"sql(
SELECT DISTINCT ON (name) id::bigint, name, coalesce(value, ''), xmin::text
FROM vorn_common.think_config
WHERE org_num = $1 AND name = ANY($2::text[])
ORDER BY name, id DESC)sql";

const std::vector<std::string> kSettingNames = {"web_site_title",   "web_site_logo",       "web_site_logo_show",
                                                "web_favicon_logo", "web_favicon_logo_show", "account_append_show",
                                                "account_suffix"};

bool switch_on(const std::optional<std::string>& value, bool when_missing) {
    return value ? *value == "1" : when_missing;
}

bool is_label_char(char32_t c) { return c == '-' || c == '_' || text::is_alphanumeric(c); }

std::vector<std::string> published_suffixes(const std::optional<std::string>& list) {
    std::vector<std::string> out;
    if (!list) return out;
    std::vector<std::string> lowered;
    std::string_view rest = *list;
    constexpr std::string_view kWideComma = "，";
    while (true) {
        std::size_t cut = std::min(rest.find(','), rest.find(kWideComma));
        std::string_view piece = text::trim(rest.substr(0, cut));
        if (piece.starts_with('@')) piece = text::trim(piece.substr(1));
        std::string lower = text::to_lower_ascii(piece);
        if (!piece.empty() && is_valid_domain_name(piece) &&
            std::find(lowered.begin(), lowered.end(), lower) == lowered.end()) {
            out.emplace_back(piece);
            lowered.push_back(std::move(lower));
        }
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + (rest.substr(cut).starts_with(kWideComma) ? kWideComma.size() : 1));
    }
    return out;
}

}  // namespace

Result<std::vector<BrandingSettingRow>> load_branding_settings(const db::DbPool& pool, std::int32_t org_num) {
    TRY(auto rows, pool.query<std::int64_t, std::string, std::string, std::string>(kSelectSettings, org_num,
                                                                                   kSettingNames));
    std::vector<BrandingSettingRow> out;
    for (auto& [id, name, value, version] : rows)
        out.push_back(BrandingSettingRow{id, std::move(name), std::move(value), std::move(version)});
    return out;
}

std::optional<std::string> branding_setting_value(const std::vector<BrandingSettingRow>& rows, std::string_view name) {
    for (const auto& row : rows)
        if (row.name == name) return text::trimmed(row.value);
    return std::nullopt;
}

Result<BrandingSettings> load_branding(const std::vector<BrandingSettingRow>& rows, const db::DbPool& pool,
                                       bool include_hidden) {
    BrandingSettings b;
    b.show_logo = switch_on(branding_setting_value(rows, "web_site_logo_show"), true);
    b.show_favicon = switch_on(branding_setting_value(rows, "web_favicon_logo_show"), true);
    if (include_hidden || b.show_logo) {
        TRY(auto logo, assets::load_asset_file(pool, branding_setting_value(rows, "web_site_logo")));
        b.logo = std::move(logo);
    }
    if (include_hidden || b.show_favicon) {
        TRY(auto favicon, assets::load_asset_file(pool, branding_setting_value(rows, "web_favicon_logo")));
        b.favicon = std::move(favicon);
    }
    b.title = branding_setting_value(rows, "web_site_title").value_or("");
    if (switch_on(branding_setting_value(rows, "account_append_show"), false))
        b.account_suffixes = published_suffixes(branding_setting_value(rows, "account_suffix"));
    return b;
}

Result<BrandingSettings> load_public_branding(const db::DbPool& pool, std::int32_t org_num) {
    TRY(auto rows, load_branding_settings(pool, org_num));
    return load_branding(rows, pool, false);
}

Json serialize_branding(const BrandingSettings& b) {
    Json j{{"title", b.title},
           {"show_logo", b.show_logo},
           {"show_favicon", b.show_favicon},
           {"logo", b.logo ? Json(*b.logo) : Json(nullptr)},
           {"favicon", b.favicon ? Json(*b.favicon) : Json(nullptr)}};
    if (!b.account_suffixes.empty()) j["account_suffixes"] = b.account_suffixes;
    return j;
}

bool is_valid_domain_name(std::string_view t) {
    if (t.size() > 253) return false;
    bool label_empty = true;
    for (std::size_t i = 0; i < t.size();) {
        char32_t c = text::next_code_point(t, i);
        if (c == '.') {
            if (label_empty) return false;
            label_empty = true;
            continue;
        }
        if (!is_label_char(c)) return false;
        label_empty = false;
    }
    return !label_empty;
}

}  // namespace tessaro::branding
