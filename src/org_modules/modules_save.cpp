/*
 * Merges a partial update into an organisation's module record and writes the whole record back in
 * one transaction. The route checks the permission and reads the body; the save then locks, loads,
 * merges, upserts, audits and commits, in that order, before it drops the cache entry. The merge
 * itself touches no database: the edition's preset comes first, single values override it, and the
 * edition is worked out anew at the end. A refusal at any step before the commit returns early, so
 * the upsert is not committed.
 */
#include "org_modules/modules_save.hpp"

#include <algorithm>
#include <array>

#include "core/auth/permissions.hpp"
#include "core/db/locks.hpp"
#include "core/http/readers.hpp"
#include "core/stored_secret.hpp"
#include "core/text.hpp"
#include "org_modules/modules_cache.hpp"
#include "org_modules/modules_payload.hpp"
#include "records/audit_writer.hpp"

namespace tessaro::org_modules {

namespace {

// The ranges in these texts are written out by hand, so a changed limit for the overdue days (1 to
// 30) or the digest day (1 to 28) must be changed here and in apply_module_update.
constexpr ApiError kBadEdition{400, "无效的产品版本模式"};
constexpr ApiError kBadBookingTab{400, "默认预约页签无效"};
constexpr ApiError kBadOverdueDays{400, "纪要超时提醒天数需在 1–30 天之间"};
constexpr ApiError kBadDigestDay{400, "月度汇总提醒日需在 1–28 号之间"};
constexpr ApiError kNoCategory{400, "请至少保留一项会议类型"};
constexpr ApiError kBadAsrProvider{400, "不支持的语音转写引擎协议"};
constexpr ApiError kBadAsrEndpoint{400, "引擎地址须以 http(s):// 或 ws(s):// 开头"};
constexpr ApiError kBadAsrKey{400, "语音转写密钥格式无效"};
constexpr ApiError kBadLlmProvider{400, "不支持的大模型协议类型"};
constexpr ApiError kBadLlmBaseUrl{400, "大模型 API 地址须以 http:// 或 https:// 开头"};
constexpr ApiError kLlmBaseUrlTooLong{400, "大模型 API 地址过长"};
constexpr ApiError kBadLlmModel{400, "模型名称无效"};
constexpr ApiError kBadLlmKey{400, "API Key 格式无效"};

// The limits act in different ways: surplus categories and target languages are cut off, an
// over-long category is skipped, and an over-long key, base URL or model name refuses the update.
// Lengths are counted in characters, not bytes.
constexpr std::size_t kMaxCategories = 30;
constexpr std::size_t kMaxCategoryChars = 30;
constexpr std::size_t kMaxTargetLangs = 4;
constexpr std::size_t kMaxKeyChars = 512;
constexpr std::size_t kMaxBaseUrlChars = 240;
constexpr std::size_t kMaxModelChars = 100;

constexpr std::array kEditions = {"lite", "custom", "enterprise", "ai_enterprise"};
constexpr std::array kAsrProviders = {"webhook", "http_stream", "simulator"};
constexpr std::array kSourceLangs = {"zh", "en", "ja", "ko", "yue", "auto"};
constexpr std::array kTargetLangs = {"zh", "en", "ja", "ko", "fr", "de"};
constexpr std::array kLlmProviders = {"openai_compatible", "deepseek"};

template <std::size_t N>
bool one_of(const std::array<const char*, N>& values, std::string_view v) {
    // Since v is a string_view, this compares the text and not the pointers. The match is exact,
    // so "Lite" is not found among the editions.
    return std::any_of(values.begin(), values.end(), [&](const char* x) { return v == x; });
}

// The column list, the numbers $1 to $15 and the arguments of tx.exec in save_org_modules must
// keep the same order. On conflict every listed column except the key is overwritten, so the
// caller has to pass a fully merged record; a partial one would wipe stored values.
constexpr std::string_view kUpsertConfig = R"sql(
INSERT INTO ruvodev_native.org_module_config
       (org_num, edition, advanced_booking, ruvodev_minutes_enabled, executive_meetings, live_transcription,
        signage_enabled, ink_enabled, ai_assistant_enabled, default_booking_tab, minutes_overdue_days,
        monthly_digest_day, ruvodev_categories, asr_config, llm_config, updated_at)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13::jsonb, $14::jsonb, $15::jsonb, now())
ON CONFLICT (org_num) DO UPDATE SET
       edition = EXCLUDED.edition, advanced_booking = EXCLUDED.advanced_booking,
       ruvodev_minutes_enabled = EXCLUDED.ruvodev_minutes_enabled, executive_meetings = EXCLUDED.executive_meetings,
       live_transcription = EXCLUDED.live_transcription, signage_enabled = EXCLUDED.signage_enabled,
       ink_enabled = EXCLUDED.ink_enabled, ai_assistant_enabled = EXCLUDED.ai_assistant_enabled,
       default_booking_tab = EXCLUDED.default_booking_tab, minutes_overdue_days = EXCLUDED.minutes_overdue_days,
       monthly_digest_day = EXCLUDED.monthly_digest_day, ruvodev_categories = EXCLUDED.ruvodev_categories,
       asr_config = EXCLUDED.asr_config, llm_config = EXCLUDED.llm_config, updated_at = now())sql";

// Sets the switches that belong to an edition. "custom" matches no branch and so leaves the
// switches as stored, and no preset touches signage or ink.
void apply_edition_preset(OrgModuleConfig& r, std::string_view edition) {
    r.edition = std::string(edition);
    if (edition == "lite") {
        r.advanced_booking = r.ruvodev_minutes_enabled = r.executive_meetings = false;
        r.live_transcription = r.ai_assistant_enabled = false;
        // With advanced booking off, the booking tab goes back to "quick"; the other presets leave
        // the tab alone.
        r.default_booking_tab = "quick";
    } else if (edition == "enterprise") {
        r.advanced_booking = r.ruvodev_minutes_enabled = r.executive_meetings = true;
        r.live_transcription = r.ai_assistant_enabled = false;
    } else if (edition == "ai_enterprise") {
        r.advanced_booking = r.ruvodev_minutes_enabled = r.executive_meetings = true;
        r.live_transcription = r.ai_assistant_enabled = true;
    }
}

// Runs after the preset, so a given switch wins over it: "lite" sent with advanced_booking true
// leaves here with advanced booking on. Executive meetings come after advanced booking for the
// same reason: false for advanced booking and true for executive meetings ends with both on.
void apply_switches(OrgModuleConfig& r, const UpdateInput& in) {
    // An absent value keeps the field, while a given false is written like any other value.
    auto set = [](bool& field, const std::optional<bool>& given) {
        if (given) field = *given;
    };
    set(r.advanced_booking, in.advanced_booking);
    set(r.ruvodev_minutes_enabled, in.ruvodev_minutes_enabled);
    set(r.executive_meetings, in.executive_meetings);
    // Executive meetings are booked through advanced booking, so they switch it on with them.
    if (in.executive_meetings == true) r.advanced_booking = true;
    set(r.live_transcription, in.live_transcription);
    set(r.signage_enabled, in.signage_enabled);
    set(r.ink_enabled, in.ink_enabled);
    set(r.ai_assistant_enabled, in.ai_assistant_enabled);
}

// The given list replaces the stored one as a whole; the record is touched only once at least one
// usable name has been found.
Result<void> apply_categories(OrgModuleConfig& r, const std::vector<std::string>& given) {
    std::vector<std::string> kept;
    for (const auto& entry : given) {
        std::string name = text::trimmed(entry);
        // Blank and over-long names are passed over without an error, so one bad entry does not
        // refuse the rest.
        if (name.empty() || text::char_count(name) > kMaxCategoryChars) continue;
        kept.push_back(std::move(name));
        // Only kept names count towards the limit: two blanks followed by 31 good names still give
        // the first 30 names.
        if (kept.size() == kMaxCategories) break;
    }
    // Reached with nothing kept both for an empty list and for one whose entries were all skipped.
    if (kept.empty()) return std::unexpected(kNoCategory);
    r.ruvodev_categories = std::move(kept);
    return {};
}

// A submitted key is checked unless it is blank or the masked form handed back.
bool acceptable_key(const std::optional<std::string>& key) {
    if (!key) return true;
    std::string_view k = text::trim(*key);
    // These are not new keys, so the length and character checks do not apply;
    // resolve_secret_update_for_save receives them as submitted.
    if (k.empty() || is_masked_secret(k)) return true;
    return text::char_count(k) <= kMaxKeyChars && !text::has_control_character(k);
}

// Keeps an absent key apart from an empty one. The view points into the caller's string, which
// must outlive its use.
std::optional<std::string_view> submitted(const std::optional<std::string>& key) {
    if (!key) return std::nullopt;
    return std::string_view(*key);
}

// Fields are written one by one, so a later refusal leaves the earlier ones already changed. A
// caller must drop the record after an error, as save_org_modules does by returning before its
// upsert.
Result<void> apply_asr(AsrConfig& asr, const AsrUpdate& in) {
    if (in.provider) {
        if (!one_of(kAsrProviders, *in.provider)) return std::unexpected(kBadAsrProvider);
        asr.provider = *in.provider;
    }
    if (in.endpoint) {
        std::string endpoint = text::trimmed(*in.endpoint);
        if (!endpoint.empty() && !endpoint.starts_with("http://") && !endpoint.starts_with("https://") &&
            !endpoint.starts_with("ws://") && !endpoint.starts_with("wss://"))
            return std::unexpected(kBadAsrEndpoint);
        asr.endpoint = std::move(endpoint);
    }
    if (!acceptable_key(in.api_key)) return std::unexpected(kBadAsrKey);
    // Needs the stored key as well as the submitted one, and so runs before anything overwrites
    // asr.api_key. An absent clear_api_key counts as false.
    TRY(asr.api_key, resolve_secret_update_for_save(asr.api_key, submitted(in.api_key), in.clear_api_key == true));
    // An unknown source language is ignored and the stored one stays, unlike an unknown provider,
    // which is refused.
    if (in.source_lang && one_of(kSourceLangs, *in.source_lang)) asr.source_lang = *in.source_lang;
    if (in.target_langs) {
        // Unknown languages are dropped and the first four known ones kept: en, xx, ja, ko, fr, de
        // becomes en, ja, ko, fr. If none is known, the list is empty at this point.
        std::vector<std::string> langs;
        for (const auto& lang : *in.target_langs)
            if (one_of(kTargetLangs, lang) && langs.size() < kMaxTargetLangs) langs.push_back(lang);
        asr.target_langs = std::move(langs);
    }
    if (in.diarization) asr.diarization = *in.diarization;
    return {};
}

Result<void> apply_llm(LlmConfig& llm, const LlmUpdate& in) {
    if (in.provider) {
        if (!one_of(kLlmProviders, *in.provider)) return std::unexpected(kBadLlmProvider);
        llm.provider = *in.provider;
    }
    if (in.base_url) {
        std::string url = text::trimmed(*in.base_url);
        // Unlike the speech endpoint, this address may not use a WebSocket scheme; an empty one is
        // accepted and replaces the stored value.
        if (!url.empty() && !url.starts_with("http://") && !url.starts_with("https://"))
            return std::unexpected(kBadLlmBaseUrl);
        if (text::char_count(url) > kMaxBaseUrlChars) return std::unexpected(kLlmBaseUrlTooLong);
        llm.base_url = std::move(url);
    }
    if (in.model) {
        // An empty model name passes the checks and is stored as empty.
        std::string model = text::trimmed(*in.model);
        if (text::char_count(model) > kMaxModelChars || text::has_control_character(model))
            return std::unexpected(kBadLlmModel);
        llm.model = std::move(model);
    }
    if (!acceptable_key(in.api_key)) return std::unexpected(kBadLlmKey);
    TRY(llm.api_key, resolve_secret_update_for_save(llm.api_key, submitted(in.api_key), in.clear_api_key == true));
    // Out-of-range steps are pulled to the nearest limit, not refused: 0 becomes 1 and 25 becomes
    // 10. The explicit type is needed because the literals are int and std::clamp takes a single
    // type.
    if (in.max_tool_steps) llm.max_tool_steps = std::clamp<std::uint8_t>(*in.max_tool_steps, 1, 10);
    return {};
}

// The edition that the four counted switches make; signage, ink and the assistant do not count.
std::string derived_edition(const OrgModuleConfig& r) {
    // All four off gives "lite". Booking, minutes and executive meetings together give
    // "enterprise", or "ai_enterprise" with transcription. Any other mix, such as minutes alone,
    // is "custom".
    bool a = r.advanced_booking, m = r.ruvodev_minutes_enabled, e = r.executive_meetings, l = r.live_transcription;
    if (!a && !m && !e && !l) return "lite";
    if (a && m && e) return l ? "ai_enterprise" : "enterprise";
    return "custom";
}

}  // namespace

Result<void> apply_module_update(OrgModuleConfig& r, const UpdateInput& in) {
    normalize_modules(r);
    if (in.edition) {
        // Checked before the preset, which would otherwise write an unknown name into the record.
        if (!one_of(kEditions, *in.edition)) return std::unexpected(kBadEdition);
        apply_edition_preset(r, *in.edition);
    }
    // Must stay after the preset, which would otherwise overwrite the switches given in the same
    // request.
    apply_switches(r, in);
    if (in.default_booking_tab) {
        if (*in.default_booking_tab != "quick" && *in.default_booking_tab != "advanced")
            return std::unexpected(kBadBookingTab);
        r.default_booking_tab = *in.default_booking_tab;
    }
    if (in.minutes_overdue_days) {
        if (*in.minutes_overdue_days < 1 || *in.minutes_overdue_days > 30) return std::unexpected(kBadOverdueDays);
        r.minutes_overdue_days = *in.minutes_overdue_days;
    }
    if (in.monthly_digest_day) {
        // Days up to 28 exist in every month, February included.
        if (*in.monthly_digest_day < 1 || *in.monthly_digest_day > 28) return std::unexpected(kBadDigestDay);
        r.monthly_digest_day = *in.monthly_digest_day;
    }
    if (in.ruvodev_categories) {
        TRY_DO(apply_categories(r, *in.ruvodev_categories));
    }
    if (in.asr_config) {
        TRY_DO(apply_asr(r.asr, *in.asr_config));
    }
    if (in.llm_config) {
        TRY_DO(apply_llm(r.llm, *in.llm_config));
    }
    // Normalising comes first so that the edition describes the switches as they will be stored.
    // The submitted edition serves only as a preset: "custom" with all four counted switches off
    // is stored as "lite".
    normalize_modules(r);
    r.edition = derived_edition(r);
    return {};
}

Result<Json> save_org_modules(const db::DbPool& pool, const auth::ResolvedIdentity& who, const UpdateInput& input,
                              const Settings& settings) {
    TRY(auto tx, pool.begin());
    // Taken before the stored record is read, so that a second save waits and then merges into the
    // first one's result instead of into the same old record.
    TRY_DO(db::acquire_advisory_lock(tx, db::LockScope::org_settings(who.org_num)));
    // Read through the transaction that holds the lock, not through the pool.
    TRY(auto record, load_org_module_config(tx, who.org_num));
    TRY_DO(apply_module_update(record, input));
    TRY_DO(tx.exec(kUpsertConfig, who.org_num, record.edition, record.advanced_booking, record.ruvodev_minutes_enabled,
                   record.executive_meetings, record.live_transcription, record.signage_enabled, record.ink_enabled,
                   record.ai_assistant_enabled, record.default_booking_tab, record.minutes_overdue_days,
                   record.monthly_digest_day, categories_text(record.ruvodev_categories), asr_config_text(record.asr),
                   llm_config_text(record.llm)));
    // Written in the same transaction as the record, so the change and its audit row are committed
    // together.
    TRY_DO(records::write_audit(tx, who.org_num, who.user_id, "settings.modules", who.org_num));
    TRY_DO(tx.commit());
    // Dropping the entry before the commit would let a concurrent reader load the old row and
    // cache it again. If the commit fails, this line is not reached and the entry stays.
    org_modules_cache().remove(who.org_num);
    // Built from the merged record in memory, without a second read.
    return build_org_modules_payload(record, settings);
}

Result<http::Response> save_org_modules_route(http::Request& req, const db::DbPool& pool, const Settings& settings) {
    // Checked before the body is read, so a caller without the permission is refused whatever was
    // sent.
    TRY(auto who, auth::require_settings_permission(req, pool));
    TRY(auto input, http::read_json<UpdateInput>(req));
    TRY(auto payload, save_org_modules(pool, who, input, settings));
    return json_response(payload);
}

}  // namespace tessaro::org_modules
