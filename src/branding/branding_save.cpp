/*
 * Checks and stores the branding form of an organisation in one transaction. The images are
 * checked first; then a lock for the organisation is taken, the current rows are read, and their
 * version is compared with the one the form was opened with. The settings rows are written next,
 * followed by the entry code and custom domain in the lifecycle table, and an audit entry if
 * anything changed. An error on the way returns before the commit, so a form is stored whole or
 * not at all. The answer is built from a fresh read after the commit.
 */
#include "branding/branding_save.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "branding/branding.hpp"
#include "core/auth/permissions.hpp"
#include "core/db/locks.hpp"
#include "core/encoding.hpp"
#include "core/http/readers.hpp"
#include "core/pictures/data_url.hpp"
#include "core/text.hpp"
#include "records/audit_writer.hpp"

namespace tessaro::branding {

namespace {

constexpr ApiError kBadLogo{400, "请上传 600 × 250 像素以内的 PNG 或 JPEG 站点标识"};
constexpr ApiError kBadFavicon{400, "请上传 80 × 80 像素以内的 PNG 或 JPEG 标签页图标"};
constexpr ApiError kStaleVersion{409, "站点外观已更新，请重新打开设置后保存"};
constexpr ApiError kBadTitle{400, "站点标题最多 120 字，且不能换行"};
constexpr ApiError kBadSuffixes{400, "请用逗号分隔有效的账号后缀"};
constexpr ApiError kBadOrgCode{400, "单位代码须为 2–32 位小写字母、数字或连字符，且以字母或数字开头结尾"};
constexpr ApiError kOrgCodeTaken{409, "该单位代码已被其他组织占用"};
constexpr ApiError kBadDomain{400, "专属域名格式不正确（示例：kaoqin.example.com）"};
constexpr ApiError kDomainTaken{409, "该专属域名已被其他组织占用"};

constexpr std::size_t kMaxImageBytes = 1024 * 1024;
constexpr std::uint32_t kLogoWidth = 600, kLogoHeight = 250, kFaviconSide = 80;
constexpr std::size_t kMaxTitleChars = 120;
// Measured in bytes on the text as sent, before it is split and trimmed, whereas the title limit
// counts characters.
constexpr std::size_t kMaxSuffixBytes = 2048;
// Compared as whole codes: "api" is refused, "api2" is not.
constexpr std::array kReservedCodes = {"api", "org", "invite", "public", "login"};

// The organisation is part of the condition as well as the id, so a row of another organisation
// can never be updated. last_time is in whole seconds since 1970.
constexpr std::string_view kUpdateSetting = R"sql(
UPDATE vorn_common.think_config SET value = $3, last_time = extract(epoch FROM now())::int
 WHERE id = $1 AND org_num = $2)sql";

constexpr std::string_view kInsertSetting = R"sql(
INSERT INTO vorn_common.think_config (org_num, name, value, oid, last_time)
VALUES ($1, $2, $3, $4, extract(epoch FROM now())::int))sql";

// Whether another organisation has this number (in the register or with a lifecycle row).
constexpr std::string_view kSelectOrgExists = R"sql(
SELECT EXISTS (SELECT 1 FROM vorn_common.think_organization WHERE org_num = $1)
    OR EXISTS (SELECT 1 FROM ruvodev_native.org_lifecycle WHERE org_num = $1))sql";

constexpr std::string_view kSelectOrgCode = R"sql(
SELECT org_code FROM ruvodev_native.org_lifecycle WHERE org_num = $1)sql";

constexpr std::string_view kSelectCustomDomain = R"sql(
SELECT custom_domain FROM ruvodev_native.org_lifecycle WHERE org_num = $1)sql";

// Creates the lifecycle row if the organisation has none, and otherwise changes only the code and
// the time, so a stored custom domain survives. The domain statement below does the same the other
// way round.
constexpr std::string_view kUpsertOrgCode = R"sql(
INSERT INTO ruvodev_native.org_lifecycle (org_num, org_code, updated_at) VALUES ($1, $2, now())
ON CONFLICT (org_num) DO UPDATE SET org_code = EXCLUDED.org_code, updated_at = now())sql";

constexpr std::string_view kUpsertDomain = R"sql(
INSERT INTO ruvodev_native.org_lifecycle (org_num, custom_domain, updated_at) VALUES ($1, $2, now())
ON CONFLICT (org_num) DO UPDATE SET custom_domain = EXCLUDED.custom_domain, updated_at = now())sql";

// The form as sent. For the optional members, none means "leave the stored value alone", while an
// empty text is a value to store and so clears the setting.
struct Update {
    // The text branding_version gave when the form was read; it must still match at the time of
    // saving.
    std::string version;
    std::string title;
    bool show_logo = true;
    bool show_favicon = true;
    std::optional<std::string> logo;
    std::optional<std::string> favicon;
    std::optional<bool> account_append_show;
    std::optional<std::string> account_suffix;
    std::optional<std::string> org_code;
    std::optional<std::string> custom_domain;
    TESSARO_FIELDS(Update, version, title, show_logo, show_favicon, logo, favicon, account_append_show, account_suffix,
                   org_code, custom_domain)
};

// None and "" pass, since there is no picture to measure. The limits are inclusive: a logo of
// exactly 600 × 250 fits, one of 601 × 250 does not.
bool image_fits(const std::optional<std::string>& image, std::uint32_t width, std::uint32_t height) {
    if (!image || image->empty()) return true;
    auto size = check_image_data_url(*image, kMaxImageBytes);
    return size && size->width <= width && size->height <= height;
}

// Plain ASCII ranges, with no capitals, so callers put the text in lower case first.
bool is_code_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }
bool is_alnum_ascii(char c) { return is_code_char(c) && c != '-'; }

// Letters, digits and inner hyphens only, within the length bounds in characters.
bool is_hyphenated_label(std::string_view s, std::size_t min, std::size_t max) {
    // The minimum must be at least 1, because front() and back() need a character. "a-1" passes;
    // "-a" and "a-" do not.
    if (s.size() < min || s.size() > max) return false;
    for (char c : s)
        if (!is_code_char(c)) return false;
    return is_alnum_ascii(s.front()) && is_alnum_ascii(s.back());
}

using Change = std::pair<std::string_view, std::string>;

// A switch is written only when the form changes its effective value.
void add_switch(std::vector<Change>& changes, const std::vector<BrandingSettingRow>& rows, std::string_view name,
                bool wanted, bool when_missing) {
    // The default must be the one load_branding uses for the same switch: on for the images, off
    // for the suffixes. With no row and a default of on, a form that sends on writes nothing, and
    // one that sends off stores "0".
    auto stored = branding_setting_value(rows, name);
    bool current = stored ? *stored == "1" : when_missing;
    if (wanted != current) changes.emplace_back(name, wanted ? "1" : "0");
}

// The account suffixes to store, joined by ","; none when the stored list already says the same.
Result<std::optional<std::string>> suffix_change(const std::vector<BrandingSettingRow>& rows, const std::string& sent) {
    auto stored = branding_setting_value(rows, "account_suffix");
    // Comes before the checks, so a stored list that breaks today's rules can be sent back
    // unchanged without blocking the rest of the form.
    if (stored && *stored == text::trim(sent)) return std::nullopt;
    if (sent.size() > kMaxSuffixBytes) return std::unexpected(kBadSuffixes);
    // Rebuilt from the cleaned pieces: "@a.com， b.com" is stored as "a.com,b.com". One bad piece
    // refuses the whole list, and a list without pieces gives "", which clears the setting.
    // Duplicates are kept here and dropped when the list is published.
    std::string joined;
    for (std::string_view piece : account_suffix_pieces(sent)) {
        if (!is_valid_domain_name(piece)) return std::unexpected(kBadSuffixes);
        if (!joined.empty()) joined += ',';
        joined += piece;
    }
    return std::optional<std::string>(std::move(joined));
}

// Writes each change whose text differs from the stored value; true when anything was written.
Result<bool> write_settings(db::Tx& tx, std::int32_t org, const std::vector<BrandingSettingRow>& rows,
                            const std::vector<Change>& changes) {
    bool changed = false;
    for (const auto& [name, value] : changes) {
        // The rows hold at most one entry per name, the newest, so that is the one updated. Older
        // rows of the name stay as they are and remain hidden behind it.
        const BrandingSettingRow* row = nullptr;
        for (const auto& r : rows)
            if (r.name == name) row = &r;
        // A missing row compares as "", so an empty title adds no row where none exists. An
        // unchanged value keeps its row version too.
        if (value == (row ? text::trim(row->value) : std::string_view())) continue;
        if (row) {
            TRY_DO(tx.exec(kUpdateSetting, row->id, org, value));
        } else {
            TRY_DO(tx.exec(kInsertSetting, org, name, value, encoding::new_uuid_v4_hex()));
        }
        changed = true;
    }
    return changed;
}

// Stores the organisation's entry code or custom domain when it changes; a value another
// organisation holds fails on the lifecycle table's unique index.
Result<bool> write_lifecycle_fact(db::Tx& tx, std::int32_t org, std::string_view current, const std::string& value,
                                  std::string_view upsert, ApiError taken) {
    // The caller passes "" for a missing row or code, so sending an empty value then writes
    // nothing.
    if (value == current) return false;
    auto written = tx.exec(upsert, org, value);
    // The index decides, not a read beforehand: the lock covers a single organisation, so two
    // organisations could both find a value free and then both store it. After the failed
    // statement PostgreSQL accepts no further work in this transaction, so the error must go
    // straight back.
    if (!written) {
        if (written.error().is_unique_violation()) return std::unexpected(taken);
        return std::unexpected(written.error());
    }
    return true;
}

}  // namespace

// Expects a code already trimmed and in lower case. "a1" and "north-2" pass; "a" is too short and
// "login" is reserved.
bool is_valid_org_code(std::string_view code) {
    if (!is_hyphenated_label(code, 2, 32)) return false;
    for (const char* reserved : kReservedCodes)
        if (code == reserved) return false;
    return true;
}

bool is_valid_custom_domain(std::string_view domain) {
    if (domain.empty() || domain.size() > 253) return false;
    if (domain.find("://") != std::string_view::npos || domain.find('/') != std::string_view::npos) return false;
    auto labels = text::split(domain, '.');
    // At least two labels are needed, so "localhost" is refused. A leading, doubled or trailing
    // dot leaves an empty label, which the minimum of 1 refuses below.
    if (labels.size() < 2) return false;
    for (std::string_view label : labels)
        if (!is_hyphenated_label(label, 1, 63)) return false;
    return true;
}

Result<http::Response> update_branding_settings(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::require_settings_permission(req, pool));
    TRY(auto input, http::read_json<Update>(req));
    // The images are checked before the transaction begins, so this work holds neither a
    // connection nor the lock.
    if (!image_fits(input.logo, kLogoWidth, kLogoHeight)) return std::unexpected(kBadLogo);
    if (!image_fits(input.favicon, kFaviconSide, kFaviconSide)) return std::unexpected(kBadFavicon);
    std::string title = text::trimmed(input.title);

    TRY(auto tx, pool.begin());
    // Must come before the rows are read. Otherwise two saves of the same organisation could read
    // the same version, both pass the comparison, and the later one would overwrite the earlier.
    TRY_DO(db::acquire_advisory_lock(tx, db::LockScope::org_settings(who.org_num)));
    TRY(auto rows, load_branding_settings(tx, who.org_num));
    // An organisation without any rows has the version "", so its first save must send an empty
    // one.
    if (branding_version(rows) != input.version) return std::unexpected(kStaleVersion);
    // A stored title that breaks today's rule may be kept as it is.
    if (title != branding_setting_value(rows, "web_site_title").value_or("") &&
        (text::char_count(title) > kMaxTitleChars || text::has_control_character(title)))
        return std::unexpected(kBadTitle);

    // The title is always listed; write_settings drops it when it equals the stored one.
    std::vector<Change> changes{{"web_site_title", title}};
    if (input.logo) changes.emplace_back("web_site_logo", *input.logo);
    if (input.favicon) changes.emplace_back("web_favicon_logo", *input.favicon);
    add_switch(changes, rows, "web_site_logo_show", input.show_logo, true);
    add_switch(changes, rows, "web_favicon_logo_show", input.show_favicon, true);
    if (input.account_append_show) add_switch(changes, rows, "account_append_show", *input.account_append_show, false);
    if (input.account_suffix) {
        TRY(auto suffixes, suffix_change(rows, *input.account_suffix));
        if (suffixes) changes.emplace_back("account_suffix", std::move(*suffixes));
    }
    TRY(bool changed, write_settings(tx, who.org_num, rows, changes));

    if (input.org_code) {
        // Lower case is applied before the check, so "North-2" is accepted and stored as
        // "north-2". An empty code skips the rules and clears the stored one.
        std::string code = text::to_lower_unicode(text::trim(*input.org_code));
        if (!code.empty() && !is_valid_org_code(code)) return std::unexpected(kBadOrgCode);
        // A code that is a number would read as that organisation's number at the login.
        std::int32_t number = 0;
        std::string err;
        // If the code is "1002" and organisation 1002 exists, it is refused as taken, unless 1002
        // is the caller's own number. Text that does not parse as a number needs no such check.
        if (http::text_parse::parse_integer(code, number, err) && number != who.org_num) {
            TRY(bool exists, tx.query_one<bool>(kSelectOrgExists, number));
            if (exists) return std::unexpected(kOrgCodeTaken);
        }
        TRY(auto current, tx.query_opt<std::string>(kSelectOrgCode, who.org_num));
        TRY(bool wrote, write_lifecycle_fact(tx, who.org_num, current.value_or(""), code, kUpsertOrgCode, kOrgCodeTaken));
        changed = changed || wrote;
    }
    // Follows the same steps as the code, without the number check, since a valid domain has at
    // least one dot.
    if (input.custom_domain) {
        std::string domain = text::to_lower_unicode(text::trim(*input.custom_domain));
        if (!domain.empty() && !is_valid_custom_domain(domain)) return std::unexpected(kBadDomain);
        TRY(auto current, tx.query_opt<std::string>(kSelectCustomDomain, who.org_num));
        TRY(bool wrote, write_lifecycle_fact(tx, who.org_num, current.value_or(""), domain, kUpsertDomain, kDomainTaken));
        changed = changed || wrote;
    }
    // Written in the same transaction, so the audit entry exists exactly when the change does. A
    // form that changes nothing leaves no entry.
    if (changed) {
        TRY_DO(records::write_audit(tx, who.org_num, who.user_id, "settings.branding", who.org_num));
    }
    TRY_DO(tx.commit());

    // Read again after the commit, so the answer shows what is stored, including cleaned suffixes.
    // Hidden images are left out, so a logo saved with its switch off comes back as null.
    TRY(auto saved, load_branding_settings(pool, who.org_num));
    return branding_response(load_branding(saved, pool, false));
}

}  // namespace tessaro::branding
