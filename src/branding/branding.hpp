#pragma once
// An organisation's branding as pages before login show it: the site title, the logo and favicon
// with their show switches, and the published account suffixes, all read from the organisation's
// named settings in vorn_common.think_config (the newest row of a name counts).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"

namespace tessaro::branding {

struct BrandingSettingRow {
    std::int64_t id = 0;
    std::string name;
    std::string value;    // empty for null
    std::string version;  // the row's xmin
};

struct BrandingSettings {
    std::string title;
    bool show_logo = true;
    bool show_favicon = true;
    std::optional<std::string> logo;
    std::optional<std::string> favicon;
    std::vector<std::string> account_suffixes;
};

Result<std::vector<BrandingSettingRow>> load_branding_settings(const db::DbPool& pool, std::int32_t org_num);
// `include_hidden` also loads an image whose show switch is off.
Result<BrandingSettings> load_branding(const std::vector<BrandingSettingRow>& rows, const db::DbPool& pool,
                                       bool include_hidden);
Result<BrandingSettings> load_public_branding(const db::DbPool& pool, std::int32_t org_num);

// The trimmed value of the setting, or none without a row.
std::optional<std::string> branding_setting_value(const std::vector<BrandingSettingRow>& rows, std::string_view name);
Json serialize_branding(const BrandingSettings& branding);

// Labels of letters, digits, "-" and "_" joined by single dots, at most 253 bytes.
bool is_valid_domain_name(std::string_view text);

}  // namespace tessaro::branding
