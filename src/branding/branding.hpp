#pragma once
// An organisation's branding: the site title, the logo and favicon with their show switches, and the
// published account suffixes, all read from seven named settings of the organisation in
// vorn_common.think_config (the newest row of a name counts, values are trimmed). Pages before login,
// the signed-in console and the administrators' form read it here; the form's version text, made of
// the rows' ids and row versions, lets a save find out that the rows changed since they were read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/response.hpp"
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

// The newest row of each of the seven names, ordered by name.
Result<std::vector<BrandingSettingRow>> load_branding_settings(const db::DbPool& pool, std::int32_t org_num);
Result<std::vector<BrandingSettingRow>> load_branding_settings(db::Executor& tx, std::int32_t org_num);
// `include_hidden` also loads an image whose show switch is off (the administrators' form). The logo
// and the favicon are loaded at the same time; a failed load fails the whole.
Result<BrandingSettings> load_branding(const std::vector<BrandingSettingRow>& rows, const db::DbPool& pool,
                                       bool include_hidden);
Result<BrandingSettings> load_public_branding(const db::DbPool& pool, std::int32_t org_num);

// The trimmed value of the setting, or none without a row.
std::optional<std::string> branding_setting_value(const std::vector<BrandingSettingRow>& rows, std::string_view name);
// Each row's id, ":" and row version, in the rows' order, joined by ","; "" without rows.
std::string branding_version(const std::vector<BrandingSettingRow>& rows);
// "title", "show_logo", "show_favicon", "logo" and "favicon" (null when absent), and
// "account_suffixes" only when there are some.
Json serialize_branding(const BrandingSettings& branding);
// The branding as an answer of status 200, or the error's answer.
Result<http::Response> branding_response(Result<BrandingSettings> branding);

// The pieces of an account suffix list: split at "," and "，", each trimmed, one leading "@" removed
// and trimmed again; empty pieces left out. The pieces point into `list`.
std::vector<std::string_view> account_suffix_pieces(std::string_view list);

// Labels of letters, digits, "-" and "_" joined by single dots, at most 253 bytes.
bool is_valid_domain_name(std::string_view text);

}  // namespace tessaro::branding
