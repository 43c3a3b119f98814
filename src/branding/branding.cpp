/*
 * Reads an organisation's branding rows, turns them into the settings shown on its pages, and
 * writes these as JSON. The rows are loaded first and handed to the other functions, so the values
 * and the version text come from the same read. Images are resolved through the asset store, and
 * account suffixes are split, checked and freed of duplicates. The splitting and the name check
 * are also used when the form is saved, which keeps both sides to one rule.
 */
#include "branding/branding.hpp"

#include <algorithm>
#include <future>

#include "assets/asset_store.hpp"
#include "core/text.hpp"

namespace tessaro::branding {

namespace {

// DISTINCT ON keeps the first row of each name, and the descending id makes that the newest.
// PostgreSQL changes xmin whenever a row is updated, which is what makes it usable as a row
// version.
constexpr std::string_view kSelectSettings = R"sql(
SELECT DISTINCT ON (name) id::bigint, name, coalesce(value, ''), xmin::text
FROM vorn_common.think_config
WHERE org_num = $1 AND name = ANY($2::text[])
ORDER BY name, id DESC)sql";

// A name added here also enters the version text, since that is built from the rows this list
// selects.
const std::vector<std::string> kSettingNames = {"web_site_title",   "web_site_logo",       "web_site_logo_show",
                                                "web_favicon_logo", "web_favicon_logo_show", "account_append_show",
                                                "account_suffix"};

using SettingRows = std::vector<std::tuple<std::int64_t, std::string, std::string, std::string>>;

// Moves the strings out of the query rows, which are used up afterwards.
std::vector<BrandingSettingRow> rows_of(SettingRows& rows) {
    std::vector<BrandingSettingRow> out;
    for (auto& [id, name, value, version] : rows)
        out.push_back(BrandingSettingRow{id, std::move(name), std::move(value), std::move(version)});
    return out;
}

// Only "1" means on. The default applies when there is no row; a row with an empty value counts as
// off.
bool switch_on(const std::optional<std::string>& value, bool when_missing) {
    return value ? *value == "1" : when_missing;
}

bool is_label_char(char32_t c) { return c == '-' || c == '_' || text::is_alphanumeric(c); }

// Pieces that are not valid names are skipped here, while the save refuses them. Duplicates are
// found without regard to ASCII case and the first spelling stays: "@A.com, a.com" gives just
// "A.com".
std::vector<std::string> published_suffixes(const std::optional<std::string>& list) {
    std::vector<std::string> out;
    if (!list) return out;
    std::vector<std::string> lowered;
    for (std::string_view piece : account_suffix_pieces(*list)) {
        std::string lower = text::to_lower_ascii(piece);
        if (!is_valid_domain_name(piece) || std::find(lowered.begin(), lowered.end(), lower) != lowered.end()) continue;
        out.emplace_back(piece);
        lowered.push_back(std::move(lower));
    }
    return out;
}

// Whether loading the reference reads the asset store (a data URL or nothing does not).
bool reads_asset_store(const std::optional<std::string>& reference) {
    // The prefixes must match those load_asset_file returns unchanged. The reference is expected
    // to be trimmed already, as branding_setting_value delivers it.
    if (!reference || reference->empty()) return false;
    for (std::string_view prefix : {"data:image/png;base64,", "data:image/jpeg;base64,", "data:image/webp;base64,"})
        if (reference->starts_with(prefix)) return false;
    return true;
}

}  // namespace

Result<std::vector<BrandingSettingRow>> load_branding_settings(const db::DbPool& pool, std::int32_t org_num) {
    TRY(auto rows, pool.query<std::int64_t, std::string, std::string, std::string>(kSelectSettings, org_num,
                                                                                   kSettingNames));
    return rows_of(rows);
}

// Reads inside the caller's transaction, so a save can compare the version and write under the
// same lock.
Result<std::vector<BrandingSettingRow>> load_branding_settings(db::Executor& tx, std::int32_t org_num) {
    TRY(auto rows, tx.query<std::int64_t, std::string, std::string, std::string>(kSelectSettings, org_num,
                                                                                 kSettingNames));
    return rows_of(rows);
}

// A row with an empty value gives "", not none. The switches depend on this difference, because
// their default is for a missing row only.
std::optional<std::string> branding_setting_value(const std::vector<BrandingSettingRow>& rows, std::string_view name) {
    for (const auto& row : rows)
        if (row.name == name) return text::trimmed(row.value);
    return std::nullopt;
}

// Two rows with ids 12 and 15 and row versions 901 and 877 give "12:901,15:877". An update changes
// the second number, and an inserted row adds or replaces an id, so either shows up as a different
// text.
std::string branding_version(const std::vector<BrandingSettingRow>& rows) {
    std::string out;
    for (const auto& row : rows) {
        if (!out.empty()) out += ',';
        out += std::to_string(row.id) + ":" + row.version;
    }
    return out;
}

Result<BrandingSettings> load_branding(const std::vector<BrandingSettingRow>& rows, const db::DbPool& pool,
                                       bool include_hidden) {
    BrandingSettings b;
    b.show_logo = switch_on(branding_setting_value(rows, "web_site_logo_show"), true);
    b.show_favicon = switch_on(branding_setting_value(rows, "web_favicon_logo_show"), true);
    std::optional<std::string> logo_ref, favicon_ref;
    // A hidden image keeps an empty reference, so it is neither loaded nor sent out, and the
    // answer shows null for it.
    if (include_hidden || b.show_logo) logo_ref = branding_setting_value(rows, "web_site_logo");
    if (include_hidden || b.show_favicon) favicon_ref = branding_setting_value(rows, "web_favicon_logo");
    // Two stored files are read at the same time, each on a connection of its own.
    std::future<Result<std::optional<std::string>>> favicon_load;
    // A second thread and connection are used only when both images need the store; otherwise at
    // least one load returns without reading it.
    if (reads_asset_store(logo_ref) && reads_asset_store(favicon_ref))
        favicon_load = std::async(std::launch::async, [&pool, &favicon_ref] { return assets::load_asset_file(pool, favicon_ref); });
    auto logo = assets::load_asset_file(pool, logo_ref);
    // Both results are collected before either error is looked at, so the other thread has
    // finished with the local reference. If both loads fail, the logo's error is returned.
    auto favicon = favicon_load.valid() ? favicon_load.get() : assets::load_asset_file(pool, favicon_ref);
    if (!logo) return std::unexpected(std::move(logo).error());
    if (!favicon) return std::unexpected(std::move(favicon).error());
    b.logo = std::move(*logo);
    b.favicon = std::move(*favicon);
    b.title = branding_setting_value(rows, "web_site_title").value_or("");
    // Unlike the image switches, a missing row counts as off here, so suffixes are published only
    // after being switched on.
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

// Takes the result with its possible error, so callers can pass on what a load returned without
// unpacking it.
Result<http::Response> branding_response(Result<BrandingSettings> branding) {
    if (!branding) return std::unexpected(std::move(branding).error());
    return json_response(serialize_branding(*branding));
}

// In "@a.com，b.com" the wide comma is found at byte 6. The piece "@a.com" becomes "a.com", 6 + 3
// bytes are removed, and "b.com" is left as the last piece.
std::vector<std::string_view> account_suffix_pieces(std::string_view list) {
    std::vector<std::string_view> out;
    constexpr std::string_view kWideComma = "，";
    std::string_view rest = list;
    while (true) {
        // npos is the largest value of its type, so the minimum is the nearer comma, or npos when
        // neither is left; substr then takes the whole rest.
        std::size_t cut = std::min(rest.find(','), rest.find(kWideComma));
        std::string_view piece = text::trim(rest.substr(0, cut));
        if (piece.starts_with('@')) piece = text::trim(piece.substr(1));
        if (!piece.empty()) out.push_back(piece);
        if (cut == std::string_view::npos) break;
        // The wide comma takes three bytes in UTF-8. Removing only one would leave half a
        // character at the start of the next piece.
        rest.remove_prefix(cut + (rest.substr(cut).starts_with(kWideComma) ? kWideComma.size() : 1));
    }
    return out;
}

bool is_valid_domain_name(std::string_view t) {
    if (t.size() > 253) return false;
    // Starts as true so that an empty text and a leading dot are refused. In "a..b" the second dot
    // finds the label still empty, and a trailing dot is caught by the final return. A single
    // label such as "corp" passes.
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
