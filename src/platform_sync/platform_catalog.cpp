/*
 * Holds a fixed table of platforms that is built at compile time and never changes, and gives two
 * ways to read it: the whole table as a span, or one entry by id. Both hand out views into the
 * same static data, so callers neither own nor free anything, and results stay valid for the whole
 * run. No set-up call is needed first.
 */
#include "platform_sync/platform_catalog.hpp"

namespace tessaro::platform_sync {

namespace {

// These arrays stand apart from the catalogue because an entry holds only a span over its tags.
// They need static storage, or the spans would dangle.
constexpr std::string_view kWecomTags[] = {"组织架构", "花名册同步", "头像人脸", "审批与提醒"};
constexpr std::string_view kDingtalkTags[] = {"新版 API v1.0", "部门与员工", "OA 假勤同步", "离岗工作通知"};
constexpr std::string_view kFeishuTags[] = {"飞书/Lark", "组织通讯录", "假勤审批"};
constexpr std::string_view kOutlookTags[] = {"Microsoft Graph", "Entra ID", "全球/世纪互联"};
constexpr std::string_view kGoogleTags[] = {"Service Account", "Admin SDK", "员工目录"};
constexpr std::string_view kSlackTags[] = {"Block Kit 通知", "异常告警", "签名防重放"};
constexpr std::string_view kOpenWebhookTags[] = {"出站事件推送", "HMAC-SHA256", "重试与日志"};

// The size is written out: an eighth entry without raising it fails to compile, while a removed
// entry would leave a blank one with an empty id at the end. Capabilities not named in an entry
// stay false, so outlook offers directory and webhook_in but no notifications.
constexpr std::array<PlatformCatalogEntry, 7> kCatalog = {{
    {.platform = "wecom",
     .label = "企业微信 WeCom",
     .short_label = "企业微信",
     .subtitle = "组织架构与员工花名册同步",
     .category = "suite",
     .tags = kWecomTags,
     .notes = "默认内置启用。支持按可见范围同步企业微信部门、员工花名册与头像，联动考勤审批提醒与群机器人通知。",
     .default_installed = true,
     .directory = true,
     .notifications = true,
     .webhook_in = true,
     .approval = true},
    {.platform = "dingtalk",
     .label = "钉钉 DingTalk",
     .short_label = "钉钉",
     .subtitle = "组织花名册、OA 假勤与离岗推送",
     .category = "suite",
     .tags = kDingtalkTags,
     .notes = "对接钉钉通讯录（含工号/头像/离职状态）、OA 请假/外出/出差/加班审批单同步以及离岗超时自动推送行政人员。",
     .default_installed = true,
     .directory = true,
     .notifications = true,
     .webhook_in = true,
     .approval = true},
    {.platform = "feishu",
     .label = "飞书 Feishu / Lark",
     .short_label = "飞书",
     .subtitle = "组织架构与假勤审批同步",
     .category = "suite",
     .tags = kFeishuTags,
     .notes = "支持国内飞书与海外 Lark 双域接入，同步组织部门、员工花名册与假勤审批流。",
     .directory = true,
     .notifications = true,
     .webhook_in = true,
     .approval = true},
    {.platform = "outlook",
     .label = "Microsoft Entra ID / M365",
     .short_label = "Microsoft 365",
     .subtitle = "海外版企业通讯录与账号同步",
     .category = "suite",
     .tags = kOutlookTags,
     .notes = "面向海外版及 Microsoft 365 企业客户，基于 Graph API v1.0 同步 Entra ID 组织架构与员工花名册。",
     .directory = true,
     .webhook_in = true},
    {.platform = "google",
     .label = "Google Workspace",
     .short_label = "Google Workspace",
     .subtitle = "海外版组织目录与员工同步",
     .category = "suite",
     .tags = kGoogleTags,
     .notes = "通过 Google Cloud Service Account 域范围委派拉取 Workspace 部门与员工花名册，适配海外部署场景。",
     .directory = true,
     .webhook_in = true},
    {.platform = "slack",
     .label = "Slack",
     .short_label = "Slack",
     .subtitle = "海外版考勤异常与离岗通知",
     .category = "messaging",
     .tags = kSlackTags,
     .notes = "面向海外企业团队，推送迟到缺卡提醒、假勤审批通知与离岗超时告警至指定 Slack 频道或管理员私信。",
     .notifications = true,
     .webhook_in = true},
    {.platform = "open_webhook",
     .label = "开放 API / Webhook",
     .short_label = "开放 API / Webhook",
     .subtitle = "对接 OA、ERP、薪资与门禁系统",
     .category = "standard",
     .tags = kOpenWebhookTags,
     .notes = "与开放 API v1 配套：当员工打卡、补卡回签、假勤审批或离岗异常发生时，主动向 OA / ERP / 薪资系统推送签名 JSON "
              "事件并记录投递日志。",
     .notifications = true,
     .open_webhooks = true},
}};

}  // namespace

std::span<const PlatformCatalogEntry> platform_catalog() { return kCatalog; }

// A linear scan: "wecom" yields the first entry, while "WeCom" or an empty text yields nullptr, so
// callers must check before use.
const PlatformCatalogEntry* find_platform_catalog_entry(std::string_view platform) {
    // The loop must bind by reference; with a copy, the returned address would point to a dead
    // local.
    for (const auto& entry : kCatalog)
        if (entry.platform == platform) return &entry;
    return nullptr;
}

}  // namespace tessaro::platform_sync
