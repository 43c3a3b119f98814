// The classification of audit actions: catalogue entries, the prefix and verb rules, and the labels.
#include <gtest/gtest.h>

#include "records/audit_classification.hpp"

namespace tessaro::records {
namespace {

// One action with the three values expected for it; the action also serves as the failure message.
struct Case {
    const char* action;
    const char* label;
    const char* category;
    const char* severity;
};

TEST(AuditClassification, ClassifiesByCatalogueThenPrefixAndVerb) {
    // Blanks around an action are ignored, the full-width one included, but case counts:
    // "Users.create" loses the users prefix and falls to system, yet its verb still gives 新增. A
    // verb must match whole, so "rooms.remove" is a deletion while "areas.remove_all" gets the
    // general 操作. An action containing Chinese text is its own label, and the prefix still sets
    // its category, as "users.删除" shows.
    const Case cases[] = {
        {"users.create", "新增人员", "org", "info"},
        {"system.upgrade.apply", "执行系统离线增量升级", "system", "critical"},
        {"users.disable", "停用人员账号", "org", "warn"},
        {" users.create ", "新增人员", "org", "info"},
        {"\u3000users.create\t", "新增人员", "org", "info"},
        {"Users.create", "新增系统操作", "system", "info"},
        {"packages.publish", "发布终端固件", "device", "info"},
        {"packages.upload", "操作终端固件", "device", "info"},
        {"integrations.install", "操作第三方集成", "integration", "warn"},
        {"integrations.uninstall", "操作第三方集成", "integration", "warn"},
        {"ta.daily.review", "操作系统操作", "system", "info"},
        {"ta.rules.publish_draft", "操作系统操作", "system", "info"},
        {"settings.widgets.delete", "操作系统配置", "system", "info"},
        {"", "变更系统操作", "system", "info"},
        {"ops", "变更系统运维", "system", "warn"},
        {"users.", "变更组织成员", "org", "info"},
        {".create", "新增系统操作", "system", "info"},
        {"areas.remove_all", "操作会议区域", "space", "info"},
        {"rooms.remove", "删除会议室", "space", "warn"},
        {"ops.something", "操作系统运维", "system", "warn"},
        {"ta.face.upsert", "开放接口同步员工人脸", "user", "info"},
        {"部门.删除", "部门.删除", "system", "info"},
        {"users.删除", "users.删除", "org", "info"},
        {"unknown.thing", "操作系统操作", "system", "info"},
    };
    for (const auto& c : cases) {
        AuditClassification got = classify_audit_action(c.action);
        EXPECT_EQ(got.label, c.label) << c.action;
        EXPECT_EQ(got.category, c.category) << c.action;
        EXPECT_EQ(got.severity, c.severity) << c.action;
    }
}

TEST(AuditClassification, CategoryLabelsFallBackToOperations) {
    EXPECT_EQ(audit_category_label("org"), "组织权限");
    EXPECT_EQ(audit_category_label("booking"), "会务预约");
    EXPECT_EQ(audit_category_label("attendance"), "签到履约");
    // "Org" falls back as well, because names are matched by exact case.
    for (const char* other : {"system", "user", "Org", ""}) EXPECT_EQ(audit_category_label(other), "系统运维") << other;
}

TEST(AuditClassification, TheCatalogueKeepsItsOrderAndHasUniqueNames) {
    auto catalogue = audit_action_catalogue();
    // The fixed size makes an added or dropped entry fail here, so this number changes together
    // with the catalogue.
    ASSERT_EQ(catalogue.size(), 227u);
    EXPECT_EQ(catalogue.front().action, "booking.create");
    EXPECT_EQ(catalogue.back().action, "ta.stranger.retention");
    std::set<std::string_view> names;
    for (const auto& e : catalogue) {
        // insert reports false in second for a name already in the set, which turns a duplicate
        // into a failure naming it.
        EXPECT_TRUE(names.insert(e.action).second) << e.action;
        // Sending each name back through the classifier shows that a catalogue entry wins over the
        // prefix and verb rules.
        EXPECT_EQ(classify_audit_action(e.action).label, e.label);
    }
}

}  // namespace
}  // namespace tessaro::records
