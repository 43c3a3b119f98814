/*
 * Turns an audit action name into a label, a category and a severity, and gives categories their
 * display names. Classification first looks for the exact name in the catalogue and returns that
 * row as written. Only on a miss is the name split at its first dot: the left part picks the
 * category and the noun of the label, the right part picks the verb and may raise the severity.
 * The tables are constant, so calls share no changing state and need no order. Since the catalogue
 * wins, adding a row can change the category or severity a name had before.
 */
#include "records/audit_classification.hpp"


#include "core/text.hpp"

namespace tessaro::records {

namespace {

// Known actions. A row matters most where the tables below would answer differently:
// "ta.device.create" is filed under device here, but by its parts it would be system with the
// label "操作系统操作"; "packages.enable" warns here, though the verb enable does not;
// "users.export_xlsx" belongs to user, though the prefix users means org. The severity critical
// comes from this table alone, for "system.upgrade.apply" and "system.upgrade.rollback". Write
// actions without outer spaces, because the name they are compared with has been trimmed. Should
// an action stand here twice, the first row wins.
constexpr AuditActionEntry kCatalogue[] = {
    {"booking.create", "预约会议", "booking", "info"},
    {"booking.lcd_create", "门口屏快速预约", "booking", "info"},
    {"booking.edit", "修改预约", "booking", "info"},
    {"booking.cancel", "取消预约", "booking", "warn"},
    {"booking.delete", "删除会议", "booking", "warn"},
    {"booking.delete_mine", "删除本人预约", "booking", "warn"},
    {"booking.approve", "审核通过", "booking", "info"},
    {"booking.reject", "审核驳回", "booking", "warn"},
    {"booking.resubmit", "重新提交预约", "booking", "info"},
    {"booking.reschedule", "整组改期", "booking", "info"},
    {"booking.extend", "延长会议", "booking", "info"},
    {"booking.finish", "提前结束会议", "booking", "info"},
    {"booking.keep_alive", "保活延长占用", "booking", "info"},
    {"booking.auto_release", "超时未签到自动释放", "booking", "warn"},
    {"booking.auto_release_unoccupied", "无人自动释放会议室", "booking", "warn"},
    {"decision.create", "新增会议决策", "booking", "info"},
    {"decision.edit", "修改会议决策", "booking", "info"},
    {"decision.delete", "删除会议决策", "booking", "warn"},
    {"decision.complete", "代办会议决策", "booking", "info"},
    {"decision.self_complete", "完成本人会议决策", "booking", "info"},
    {"materials.attachments", "上传会议附件", "booking", "info"},
    {"materials.feedback", "上传会议反馈", "booking", "info"},
    {"service_request.create", "发起会中服务", "booking", "info"},
    {"service_request.start", "开始处理会中服务", "booking", "info"},
    {"service_request.finish", "完成会中服务", "booking", "info"},
    {"service_order.start", "开始处理服务派单", "booking", "info"},
    {"service_order.finish", "完成服务派单", "booking", "info"},
    {"services.create", "新增会议服务项", "booking", "info"},
    {"services.update", "编辑会议服务项", "booking", "info"},
    {"executive.report_submit", "提交经营分析汇报", "booking", "info"},
    {"executive.forward", "转发经营分析议题", "booking", "info"},
    {"executive.remind", "发送经营分析催办", "booking", "info"},
    {"transcripts.delete", "删除语音转写纪要", "booking", "warn"},
    {"notification.cli_send", "下发会务通知", "booking", "info"},
    {"ta.punch.quick", "考勤工作台快速打卡", "attendance", "info"},
    {"ta.punch.makeup", "管理员后台补签补卡", "attendance", "warn"},
    {"ta.punch.signback", "考勤流水确认回签", "attendance", "info"},
    {"ta.punch.signback_batch", "批量确认考勤回签", "attendance", "info"},
    {"ta.daily.signback", "考勤日结确认回签", "attendance", "info"},
    {"ta.daily.recompute", "手动重算考勤日结", "attendance", "info"},
    {"ta.request.create", "提交假勤审批申请", "attendance", "info"},
    {"ta.request.approve", "审批通过假勤申请", "attendance", "info"},
    {"ta.request.reject", "驳回假勤申请", "attendance", "warn"},
    {"ta.schedule.cell", "修改单日员工排班", "attendance", "info"},
    {"ta.schedule.batch", "批量应用员工排班", "attendance", "info"},
    {"ta.schedule.import", "批量导入排班表", "attendance", "info"},
    {"ta.shift.create", "新增考勤班次", "attendance", "info"},
    {"ta.shift.update", "编辑考勤班次", "attendance", "info"},
    {"ta.shift.delete", "删除考勤班次", "attendance", "warn"},
    {"ta.group.create", "新增考勤组", "attendance", "info"},
    {"ta.group.update", "编辑考勤组", "attendance", "info"},
    {"ta.group.delete", "删除考勤组", "attendance", "warn"},
    {"ta.away.policy", "修改离岗监测策略", "attendance", "warn"},
    {"ta.presence.event", "记录第三方在岗/离岗事件", "attendance", "info"},
    {"ta.face.upsert", "开放接口同步员工人脸", "user", "info"},
    {"ta.face.delete", "开放接口删除员工人脸", "user", "warn"},
    {"ta.device.create", "新增考勤识别设备", "device", "info"},
    {"ta.device.update", "编辑考勤识别设备", "device", "info"},
    {"ta.device.delete", "删除考勤识别设备", "device", "warn"},
    {"ta.device.rotate_token", "重置考勤设备密钥", "device", "warn"},
    {"ta.device.push_faces", "下发人脸底库至设备", "device", "info"},
    {"ta.device.pull_records", "拉取考勤设备流水", "device", "info"},
    {"ta.device.probe", "探测考勤设备连通性", "device", "info"},
    {"users.export_xlsx", "导出员工花名册", "user", "info"},
    {"users.export_xlsx_photos", "导出含人脸照片花名册", "user", "warn"},
    {"attendance.sign", "管理员补签", "attendance", "info"},
    {"attendance.leave", "登记会议请假", "attendance", "info"},
    {"attendance.clear", "清除会议签到记录", "attendance", "warn"},
    {"attendance.self_sign", "参会人自主签到", "attendance", "info"},
    {"attendance.self_exit", "参会人自主签退", "attendance", "info"},
    {"attendance.lcd_card_sign", "门口屏刷卡签到", "attendance", "info"},
    {"attendance.lcd_face_sign", "门口屏人脸签到", "attendance", "info"},
    {"attendance.lcd_presence_sign", "人体感应自动签到", "attendance", "info"},
    {"attendance.issue_code", "生成会议签到密码", "attendance", "info"},
    {"attendance.end_ruvodev", "签到页提前结束会议", "attendance", "info"},
    {"attendance.settings", "修改签到与释放规则", "attendance", "warn"},
    {"areas.create", "新增区域/楼层", "space", "info"},
    {"areas.update", "编辑区域/楼层", "space", "info"},
    {"areas.enable", "启用区域/楼层", "space", "info"},
    {"areas.disable", "停用区域/楼层", "space", "warn"},
    {"areas.delete", "删除区域/楼层", "space", "warn"},
    {"rooms.create", "新增会议室", "space", "info"},
    {"rooms.update", "编辑会议室", "space", "info"},
    {"rooms.enable", "启用会议室", "space", "info"},
    {"rooms.disable", "停用会议室", "space", "warn"},
    {"rooms.delete", "删除会议室", "space", "warn"},
    {"rooms.assign_departments", "分配会议室部门权限", "space", "info"},
    {"rooms.merge", "设置合并会议室", "space", "info"},
    {"rooms.scenes", "修改会议室场景", "space", "info"},
    {"rooms.reviewers", "修改会议室审核人", "space", "warn"},
    {"rooms.lcd_door_access", "修改会议室开门白名单", "space", "warn"},
    {"rooms.enable_auto_release", "启用会议室自动释放", "space", "info"},
    {"rooms.disable_auto_release", "关闭会议室自动释放", "space", "warn"},
    {"rooms.inherit_auto_release", "会议室释放沿用默认", "space", "info"},
    {"rooms.auto_release_timeout", "修改会议室签到超时", "space", "info"},
    {"rooms.sensor_create", "新增会议室传感器", "space", "info"},
    {"rooms.sensor_update", "编辑会议室传感器", "space", "info"},
    {"rooms.sensor_delete", "删除会议室传感器", "space", "warn"},
    {"room_types.create", "新增会议室类型", "space", "info"},
    {"room_types.update", "编辑会议室类型", "space", "info"},
    {"room_types.delete", "删除会议室类型", "space", "warn"},
    {"settings.room_equipments.create", "新增会议室设备项", "space", "info"},
    {"settings.room_equipments.update", "编辑会议室设备项", "space", "info"},
    {"settings.room_equipments.delete", "删除会议室设备项", "space", "warn"},
    {"settings.room_assets", "修改空间资产配置", "space", "info"},
    {"devices.create", "新增门口屏终端", "device", "info"},
    {"devices.update", "编辑门口屏终端", "device", "info"},
    {"devices.delete", "删除门口屏终端", "device", "warn"},
    {"devices.template_update", "更换终端显示模板", "device", "info"},
    {"lcd.ruvodev_extend", "门口屏延长会议", "device", "info"},
    {"lcd.ruvodev_end", "门口屏提前结束会议", "device", "info"},
    {"lcd.door_dispatch", "门口屏授权开门", "device", "warn"},
    {"lcd.door_whitelist_face", "白名单人脸刷脸开门", "device", "warn"},
    {"lcd_terminal.issue", "签发门口屏绑定凭证", "device", "info"},
    {"lcd_terminal.revoke", "撤销门口屏绑定凭证", "device", "warn"},
    {"lcd_terminal.reload", "远程重载门口屏", "device", "info"},
    {"lcd_terminal.capture", "远程抓取门口屏截图", "device", "info"},
    {"lcd_terminal.request_logs", "拉取门口屏终端日志", "device", "info"},
    {"lcd_terminal.trigger_ota", "下发门口屏 OTA 升级", "device", "warn"},
    {"lcd_terminal.clear_signage", "清除门口屏插播画面", "device", "warn"},
    {"displays.create", "新增显示模板", "device", "info"},
    {"displays.update", "编辑显示模板", "device", "info"},
    {"displays.delete", "删除显示模板", "device", "warn"},
    {"lobby_screens.create", "新增大堂导视屏", "device", "info"},
    {"lobby_screens.update", "编辑大堂导视屏", "device", "info"},
    {"lobby_screens.delete", "删除大堂导视屏", "device", "warn"},
    {"lobby_screens.issue_token", "签发大堂屏凭证", "device", "info"},
    {"lobby_screens.revoke_token", "撤销大堂屏凭证", "device", "warn"},
    {"lcd_program.save", "保存 LCD 节目草稿", "device", "info"},
    {"lcd_program.publish", "发布 LCD 节目", "device", "info"},
    {"lcd_program.delete", "删除 LCD 节目", "device", "warn"},
    {"lcd_asset.delete", "删除 LCD 媒体素材", "device", "warn"},
    {"ink.create", "新增墨水屏门牌", "device", "info"},
    {"ink.update", "编辑墨水屏门牌", "device", "info"},
    {"ink.delete", "删除墨水屏门牌", "device", "warn"},
    {"templates.create", "新增墨水屏模板", "device", "info"},
    {"templates.update", "编辑墨水屏模板", "device", "info"},
    {"templates.delete", "删除墨水屏模板", "device", "warn"},
    {"ink_delivery.issue", "签发墨水屏凭据", "device", "info"},
    {"ink_delivery.revoke", "撤销墨水屏凭据", "device", "warn"},
    {"ink_delivery.publish", "下发墨水屏画面", "device", "info"},
    {"ink_test.start", "启用墨水屏刷新测试", "device", "info"},
    {"ink_test.update", "修改墨水屏测试间隔", "device", "info"},
    {"ink_test.stop", "停止墨水屏刷新测试", "device", "info"},
    {"ink_test.clear", "清空墨水屏测试记录", "device", "warn"},
    {"media_terminal.create", "新增信发播放终端", "device", "info"},
    {"media_terminal.edit", "编辑信发播放终端", "device", "info"},
    {"media_terminal.delete", "删除信发播放终端", "device", "warn"},
    {"media_terminal.issue", "签发信发终端凭证", "device", "info"},
    {"media_terminal.revoke", "撤销信发终端凭证", "device", "warn"},
    {"media_group.create", "新增信发节目组", "device", "info"},
    {"media_group.edit", "编辑信发节目组", "device", "info"},
    {"media_group.delete", "删除信发节目组", "device", "warn"},
    {"media_device_group.create", "新增信发设备分组", "device", "info"},
    {"media_device_group.edit", "编辑信发设备分组", "device", "info"},
    {"media_device_group.delete", "删除信发设备分组", "device", "warn"},
    {"signage_template.create", "新增信发网页模板", "device", "info"},
    {"signage_template.edit", "编辑信发网页模板", "device", "info"},
    {"signage_template.delete", "删除信发网页模板", "device", "warn"},
    {"packages.create", "上传终端固件包", "device", "info"},
    {"packages.update", "编辑终端固件包", "device", "info"},
    {"packages.enable", "发布终端固件版本", "device", "warn"},
    {"packages.disable", "停用终端固件版本", "device", "warn"},
    {"packages.delete", "删除终端固件包", "device", "warn"},
    {"departments.create", "新增部门", "org", "info"},
    {"departments.update", "编辑部门", "org", "info"},
    {"departments.delete", "删除部门", "org", "warn"},
    {"users.create", "新增人员", "org", "info"},
    {"users.profile", "编辑人员资料", "org", "info"},
    {"users.role", "调整人员角色权限", "org", "warn"},
    {"users.transfer", "调整人员所属部门", "org", "info"},
    {"users.enable", "启用人员账号", "org", "info"},
    {"users.disable", "停用人员账号", "org", "warn"},
    {"users.delete", "删除人员账号", "org", "warn"},
    {"users.import", "批量导入人员", "org", "info"},
    {"users.reset_password", "重置人员密码", "org", "warn"},
    {"users.common_areas", "更新常用会议区域", "org", "info"},
    {"users.invite_create", "生成人员邀请码", "org", "info"},
    {"users.invite_accept", "接受邀请注册账号", "org", "info"},
    {"users.invite_revoke", "撤销人员邀请码", "org", "warn"},
    {"users.face_upload", "上传人员人脸底库", "org", "info"},
    {"users.face_import", "批量导入人脸底库", "org", "info"},
    {"users.face_delete", "删除人员人脸底库", "org", "warn"},
    {"roles.create", "新增权限角色", "org", "info"},
    {"roles.update", "修改角色权限配置", "org", "warn"},
    {"roles.enable", "启用权限角色", "org", "info"},
    {"roles.disable", "停用权限角色", "org", "warn"},
    {"roles.delete", "删除权限角色", "org", "warn"},
    {"personnel_presets.create", "新增参会人员预设", "org", "info"},
    {"personnel_presets.update", "编辑参会人员预设", "org", "info"},
    {"personnel_presets.enable", "启用参会人员预设", "org", "info"},
    {"personnel_presets.disable", "停用参会人员预设", "org", "warn"},
    {"personnel_presets.delete", "删除参会人员预设", "org", "warn"},
    {"account.profile", "更新个人资料", "org", "info"},
    {"account.password", "修改个人登录密码", "org", "warn"},
    {"integrations.save", "保存第三方集成配置", "integration", "warn"},
    {"integrations.rotate_webhook_secret", "轮换回调验签密钥", "integration", "warn"},
    {"integrations.room_binding", "维护外部会议室映射", "integration", "warn"},
    {"integrations.wecom_create_calendar", "创建企业微信专属日历", "integration", "warn"},
    {"integrations.api_key_create", "创建 OpenAPI 密钥", "integration", "warn"},
    {"integrations.api_key_update", "修改 OpenAPI 密钥", "integration", "warn"},
    {"integrations.api_key_delete", "删除 OpenAPI 密钥", "integration", "warn"},
    {"wecom.booking_sync", "同步企业微信会议", "integration", "info"},
    {"wecom.booking_cancel", "同步企业微信取消", "integration", "warn"},
    {"platform_sync.booking_sync", "第三方平台同步会议", "integration", "info"},
    {"platform_sync.booking_cancel", "第三方平台取消会议", "integration", "warn"},
    {"settings.booking", "修改会议预约策略", "system", "warn"},
    {"settings.branding", "修改品牌外观与 Logo", "system", "info"},
    {"settings.list_display", "修改列表展示配置", "system", "info"},
    {"settings.lcd_status", "修改门牌状态灯条配色", "system", "info"},
    {"settings.user_defaults", "修改新用户默认配置", "system", "info"},
    {"settings.modules", "调整功能模块与版本配置", "system", "warn"},
    {"settings.public_origin", "修改系统对外访问地址", "system", "warn"},
    {"ops.retry_queues", "重试外部同步与通知队列", "system", "warn"},
    {"ops.data_backup", "创建数据库备份快照", "system", "warn"},
    {"ops.data_backup_delete", "删除数据库备份包", "system", "warn"},
    {"ops.repair_sequences", "修复数据库自增序列", "system", "warn"},
    {"ops.retention_sweep", "手动执行过期日志清理", "system", "warn"},
    {"ops.log_policy", "修改日志保留与归档策略", "system", "warn"},
    {"system.upgrade.upload", "上传系统离线增量升级包", "system", "warn"},
    {"system.upgrade.apply", "执行系统离线增量升级", "system", "critical"},
    {"system.upgrade.rollback", "执行系统版本回滚", "system", "critical"},
    {"ops.log_archive", "执行审计日志冷归档", "system", "warn"},
    {"ops.log_archive_delete", "删除历史日志归档包", "system", "warn"},
    {"ta.stranger.review", "人工核对陌生人抓拍记录", "attendance", "info"},
    {"ta.stranger.delete", "删除陌生人抓拍记录", "attendance", "warn"},
    {"ta.stranger.retention", "调整或清理陌生人抓拍保留策略", "attendance", "warn"},
};

// One family of actions: the text before the first dot, without the dot, with its category and the
// noun that ends the label. Different prefixes may share both, as rooms and room_types do, but a
// repeated prefix would have no effect, because the search stops at the first match.
struct PrefixEntry {
    std::string_view prefix;
    std::string_view category;
    std::string_view label;
};

// The prefix `ta` of the attendance actions is deliberately absent: attendance actions outside the
// catalogue count as system operations.
constexpr PrefixEntry kPrefixes[] = {
    {"booking", "booking", "会议预约"},
    {"decision", "booking", "会议决策"},
    {"services", "booking", "会中服务"},
    {"service_request", "booking", "会中服务"},
    {"service_order", "booking", "会中服务"},
    {"materials", "booking", "会议材料"},
    {"executive", "booking", "经营分析会"},
    {"transcripts", "booking", "语音纪要"},
    {"attendance", "attendance", "会议签到"},
    {"rooms", "space", "会议室"},
    {"room_types", "space", "会议室"},
    {"areas", "space", "会议区域"},
    {"lcd", "device", "门口屏终端"},
    {"devices", "device", "门口屏终端"},
    {"displays", "device", "门口屏终端"},
    {"lcd_asset", "device", "门口屏终端"},
    {"lcd_program", "device", "门口屏终端"},
    {"lcd_terminal", "device", "门口屏终端"},
    {"lobby_screens", "device", "门口屏终端"},
    {"ink", "device", "墨水屏"},
    {"ink_test", "device", "墨水屏"},
    {"ink_delivery", "device", "墨水屏"},
    {"templates", "device", "墨水屏"},
    {"packages", "device", "终端固件"},
    {"media_group", "device", "信息发布"},
    {"media_terminal", "device", "信息发布"},
    {"media_device_group", "device", "信息发布"},
    {"signage_template", "device", "信息发布"},
    {"media_schedule", "device", "信发排程"},
    {"media_insertion", "device", "信发插播"},
    {"users", "org", "组织成员"},
    {"roles", "org", "组织成员"},
    {"account", "org", "组织成员"},
    {"departments", "org", "组织成员"},
    {"personnel_presets", "org", "组织成员"},
    {"wecom", "integration", "第三方集成"},
    {"integrations", "integration", "第三方集成"},
    {"platform_sync", "integration", "第三方集成"},
    {"ops", "system", "系统运维"},
    {"settings", "system", "系统配置"},
};

// How a verb reads at the start of a label. It is compared with everything after the first dot, so
// the row "delete" does not cover "rooms.photo.delete", whose verb is "photo.delete".
struct VerbEntry {
    std::string_view verb;
    std::string_view label;
    // True lifts the action to warn. False does not promise info, since some prefixes warn
    // whatever the verb.
    bool warns;
};

// Verbs of like meaning share a label: create and add both give "新增". The row with the empty verb
// serves names without a dot and names that end in one, so "rooms" and "rooms." both become
// "变更会议室". It is an ordinary row and no catch-all: an unknown verb matches nothing here and keeps
// the default set in classify_audit_action.
constexpr VerbEntry kVerbs[] = {
    {"create", "新增", false}, {"add", "新增", false},     {"update", "编辑", false},
    {"edit", "编辑", false},   {"save", "编辑", false},    {"delete", "删除", true},
    {"remove", "删除", true},  {"cancel", "取消", true},   {"enable", "启用", false},
    {"disable", "停用", true}, {"revoke", "撤销", true},   {"issue", "签发", false},
    {"publish", "发布", false}, {"sync", "同步", false},   {"clear", "清空", true},
    {"", "变更", false},
};

// Display names of the categories. The word system has no row; it gets its label from the fallback
// in audit_category_label. These are broader than the nouns in kPrefixes: an action with the
// prefix ink carries "墨水屏" in its own label, while its category device shows as "终端门牌".
constexpr std::pair<std::string_view, std::string_view> kCategoryLabels[] = {
    {"org", "组织权限"},   {"integration", "集成同步"}, {"device", "终端门牌"},
    {"space", "空间资源"}, {"attendance", "签到履约"},  {"booking", "会务预约"},
};

// Tells names made of plain ASCII from names that hold other text, such as Chinese in UTF-8, where
// every byte of a non-ASCII character is 0x80 or above.
bool is_ascii(std::string_view s) {
    // The loop variable must be unsigned: where char is signed, such bytes would be negative and
    // the comparison below would never be true.
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    // An empty text also ends here, so an empty action gets a composed label and not an empty one.
    return true;
}

}  // namespace

// The result owns copies of its texts, so it does not depend on how long the argument lives.
// Traced for "media_schedule.delete", which the catalogue lacks: the prefix media_schedule gives
// device and "信发排程", the verb delete gives "删除" and a warning, and the result is "删除信发排程", device,
// warn.
AuditClassification classify_audit_action(std::string_view action) {
    // Outer white space is ignored for the look-up and for the parts below, so " users.create "
    // finds the row of "users.create".
    std::string_view name = text::trim(action);
    // Comparing the lengths first keeps the catalogue scan cheap on the path of every audited change.
    for (const auto& entry : kCatalogue)
        if (entry.action.size() == name.size() && entry.action == name)
            return {std::string(entry.label), std::string(entry.category), std::string(entry.severity)};

    // The first dot decides, so later dots stay in the verb: "ta.shift.archive" splits into "ta"
    // and "shift.archive".
    auto dot = name.find('.');
    // Without a dot the position is npos, and the whole name becomes the prefix.
    std::string_view prefix = name.substr(0, dot);
    // The check for npos is needed: npos + 1 wraps round to 0, and the whole name would then count
    // as the verb too. With it, a bare "create" has the prefix "create" and an empty verb. A dot
    // at the very end is fine, because substr at the length of the text yields an empty view.
    std::string_view verb = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);

    // Kept when no prefix matches, which makes system the home of unknown families as well as of
    // ops and settings.
    std::string_view category = "system";
    std::string_view prefix_label = "系统操作";
    // Whole prefixes are compared, not beginnings, so "ink_test" cannot fall into the row "ink"
    // and the order of rows does not matter. The price is that each new family needs its own row.
    for (const auto& p : kPrefixes)
        if (p.prefix == prefix) {
            category = p.category;
            prefix_label = p.label;
            break;
        }

    // Used for a verb that is present but unknown: "rooms.paint" becomes "操作会议室". A missing verb
    // is found in the table instead and reads "变更".
    std::string_view verb_label = "操作";
    bool warns = false;
    for (const auto& v : kVerbs)
        if (v.verb == verb) {
            verb_label = v.label;
            warns = v.warns;
            break;
        }

    // The prefixes ops and integrations warn even with a mild verb: "integrations.sync" is warn,
    // while "wecom.sync", with the same category and verb, is info. This rule covers uncatalogued
    // names only; a catalogue row has already returned with its own severity.
    bool warn = warns || prefix == "ops" || prefix == "integrations";
    // The verb comes before the noun: "wecom.sync" gives "同步" plus "第三方集成". A name with non-ASCII
    // text is taken as readable already and serves as its own label, trimmed. Only the label
    // differs for such names; the category and severity still follow from the parts.
    std::string label = is_ascii(name) ? std::string(verb_label) + std::string(prefix_label) : std::string(name);
    // This path yields warn or info, never critical; an action that must be critical needs a
    // catalogue row.
    return {std::move(label), std::string(category), warn ? "warn" : "info"};
}

// Compares the word exactly, without trimming or case folding: "device" gives "终端门牌", "Device" the
// fallback. The returned view points to static text and never expires.
std::string_view audit_category_label(std::string_view category) {
    for (const auto& [word, label] : kCategoryLabels)
        if (word == category) return label;
    return "系统运维";
}

// A view of the static table itself, not a copy, so it stays valid throughout and its labels and
// severities match what classify_audit_action returns for these names.
std::span<const AuditActionEntry> audit_action_catalogue() { return kCatalogue; }

}  // namespace tessaro::records
