/*
 * Holds the SQL of the record directory, scoped to one organisation by $1. The list queries are
 * fragments: get_records appends an optional restriction and an ORDER BY, then turns each row into
 * a JSON object, so the output column names here become response keys. Queries that end in a plain
 * WHERE can be narrowed by an appended AND. The event and api-log queries end in the second half
 * of a UNION ALL, where an AND would narrow that half alone, while an ORDER BY with LIMIT covers
 * both. The paged users query comes in two pieces and builds its whole response in PostgreSQL.
 */
#include "records/record_queries.hpp"

namespace tessaro::records::queries {

// SELECT * passes the view's columns on to the response, except the helper columns that wrap_rows
// removes by name. A helper column added to the view therefore appears in the answer until it is
// named there too. The order set in kKinds needs the view to have sort and id.
const std::string_view kDepartments = "SELECT * FROM ruvodev_native.v_departments_directory WHERE org_num=$1";
// The view must supply id, which the list is sorted by. No restriction is ever appended to this
// query, because its kind is closed to department managers.
const std::string_view kRoles = "SELECT * FROM ruvodev_native.v_roles_directory WHERE org_num=$1";
// For a department manager, conditions on id, department_id and _is_managed_member are appended
// here, so the view must keep these columns under these names. The paged query reads the same view
// and takes the same restriction, which keeps both ways of reading users limited to the same
// people.
const std::string_view kUsers = "SELECT * FROM ruvodev_native.v_users_directory WHERE org_num=$1";
// Sorted by sort, then id, so that areas with an equal sort value still come in a fixed order.
const std::string_view kAreas = "SELECT * FROM ruvodev_native.v_areas_directory WHERE org_num=$1";

// Only these three names can be read through this kind; the organisation's other settings stay out
// of the answer. A name without a row is missing from the list rather than returned as null, and a
// name stored twice comes back twice, with the higher id first by the order that kKinds adds.
const std::string_view kSettings =
    "SELECT id,name,value FROM vorn_common.think_config\n"
    "              WHERE org_num=$1 AND name IN ('list_rows','default_department','default_group')";

// is_default compares the setting with the id as text, so a value that is not a number gives false
// instead of failing a cast. Spaces around the value are ignored: " 12 " marks department 12, but
// "012" marks none. If the setting is stored more than once, the row with the highest id decides,
// and a missing row or a null value gives false through coalesce. Disabled departments are
// included with their status; only the manager's restriction limits the list to status 1.
const std::string_view kUserDepartments =
    "SELECT id,name,en_name,pid,status,\n"
    "    coalesce((SELECT btrim(c.value)=d.id::text FROM vorn_common.think_config c\n"
    "               WHERE c.org_num=d.org_num AND c.name='default_department'\n"
    "               ORDER BY c.id DESC LIMIT 1),false) AS is_default\n"
    "    FROM vorn_common.think_department d WHERE org_num=$1 AND id>0";

// The older operation log and the audit rows in one list; audit rows carry negative ids so that the
// two never collide, and show the fixed label of their action, or the action itself.
const std::string_view kEvents =
    "SELECT e.id::bigint AS id, e.name, e.\"desc\" AS description, e.create_time::bigint AS create_time,\n"
    "       CASE e.type WHEN 1 THEN '普通' WHEN 2 THEN '警告' ELSE '错误' END AS log_type,\n"
    "       CASE WHEN coalesce(e.status, 0) = 0 AND position('失败' IN coalesce(e.name, '')) = 0 THEN '成功' ELSE '失败' END\n"
    "           AS log_status,\n"
    "       coalesce(nullif(a.real_name, ''), nullif(a.nickname, ''), a.username) AS actor_name,\n"
    "       e.operation, nullif(e.handling, '') AS handling, nullif(e.deal_time, 0) AS deal_time,\n"
    "       NULL::text AS action, NULL::bigint AS resource_id\n"
    "  FROM vorn_common.think_event e\n"
    "  LEFT JOIN vorn_common.think_admin a ON a.id = e.creator AND a.org_num = e.org_num\n"
    " WHERE e.org_num = $1\n"
    "UNION ALL\n"
    "SELECT -l.id, coalesce(lbl.label, l.action), NULL::text, extract(epoch FROM l.changed_at)::bigint,\n"
    "       CASE l.severity WHEN 'error' THEN '错误' WHEN 'warn' THEN '重要' ELSE '普通' END,\n"
    "       CASE WHEN l.status IN ('ok', '') THEN '成功' ELSE '失败' END,\n"
    "       coalesce(nullif(a.real_name, ''), nullif(a.nickname, ''), a.username,\n"
    "                CASE WHEN l.actor = 0 THEN '系统自动' ELSE '' END),\n"
    "       NULL::text, NULL::text, NULL::integer, l.action, l.resource_id\n"
    "  FROM ruvodev_native.audit l\n"
    "  LEFT JOIN vorn_common.think_admin a ON a.id = l.actor AND a.org_num = l.org\n"
    "  LEFT JOIN (VALUES\n"
    "      ('departments.delete','删除部门'), ('departments.create','新增部门'), ('departments.update','编辑部门'),\n"
    "      ('users.transfer','调整用户部门'), ('users.enable','启用用户'), ('users.disable','停用用户'), ('roles.create','新增角色'),\n"
    "      ('roles.delete','删除权限角色'), ('roles.disable','停用权限角色'), ('roles.enable','启用权限角色'),\n"
    "      ('roles.update','编辑角色'), ('users.import','批量导入人员'), ('users.create','新增用户'), ('users.role','调整用户角色'),\n"
    "      ('users.profile','编辑用户资料'), ('users.export_xlsx','导出员工花名册'), ('users.export_xlsx_photos','导出含人脸照片花名册'),\n"
    "      ('ta.punch.quick','考勤工作台快速打卡'), ('ta.punch.makeup','管理员后台补签补卡'), ('ta.punch.signback','考勤流水确认回签'),\n"
    "      ('ta.punch.signback_batch','批量确认考勤回签'), ('ta.daily.signback','考勤日结确认回签'),\n"
    "      ('ta.daily.recompute','手动重算考勤日结'), ('ta.request.create','提交假勤审批申请'), ('ta.request.approve','审批通过假勤申请'),\n"
    "      ('ta.request.reject','驳回假勤申请'), ('ta.schedule.cell','修改单日员工排班'), ('ta.schedule.batch','批量应用员工排班'),\n"
    "      ('ta.schedule.import','批量导入排班表'), ('ta.shift.create','新增考勤班次'), ('ta.shift.update','编辑考勤班次'),\n"
    "      ('ta.shift.delete','删除考勤班次'), ('ta.group.create','新增考勤组'), ('ta.group.update','编辑考勤组'),\n"
    "      ('ta.group.delete','删除考勤组'), ('ta.away.policy','修改离岗监测策略'), ('ta.presence.event','记录第三方在岗/离岗事件'),\n"
    "      ('ta.face.upsert','开放接口同步员工人脸'), ('ta.face.delete','开放接口删除员工人脸'), ('ta.device.create','新增考勤识别设备'),\n"
    "      ('ta.device.update','编辑考勤识别设备'), ('ta.device.delete','删除考勤识别设备'), ('ta.device.rotate_token','重置考勤设备密钥'),\n"
    "      ('ta.device.push_faces','下发人脸底库至设备'), ('ta.device.pull_records','拉取考勤设备流水'),\n"
    "      ('ta.device.probe','探测考勤设备连通性'), ('ink.create','新增墨水屏门牌'), ('ink.update','编辑墨水屏门牌'),\n"
    "      ('ink.delete','删除墨水屏门牌'), ('devices.delete','删除门口屏终端'), ('devices.create','新增门口屏终端'),\n"
    "      ('devices.update','编辑门口屏终端'), ('services.create','新增会议服务项'), ('services.update','编辑会议服务项'),\n"
    "      ('settings.booking','修改会议预约策略'), ('settings.branding','修改品牌外观与 Logo'),\n"
    "      ('settings.list_display','修改列表展示配置'), ('booking.create','预约会议'), ('booking.cancel','取消预约'),\n"
    "      ('booking.delete','删除会议'), ('booking.approve','审核通过'), ('booking.reject','审核驳回'),\n"
    "      ('booking.resubmit','重新提交预约'), ('booking.reschedule','整组改期'), ('booking.edit','修改预约'),\n"
    "      ('booking.auto_release','超时未签到自动释放'), ('attendance.sign','管理员补签'), ('attendance.leave','登记会议请假'),\n"
    "      ('attendance.clear','清除会议签到记录'), ('attendance.self_sign','参会人自主签到'), ('attendance.self_exit','参会人自主签退'),\n"
    "      ('attendance.lcd_card_sign','门口屏刷卡签到'), ('attendance.issue_code','生成会议签到密码'),\n"
    "      ('attendance.end_ruvodev','签到页提前结束会议'), ('attendance.settings','修改签到与释放规则'),\n"
    "      ('lcd.ruvodev_extend','门口屏延长会议'), ('lcd.door_dispatch','门口屏授权开门'), ('decision.complete','代办会议决策'),\n"
    "      ('decision.self_complete','完成本人会议决策'), ('decision.create','新增会议决策'), ('decision.edit','修改会议决策'),\n"
    "      ('decision.delete','删除会议决策'), ('materials.feedback','上传会议反馈'), ('materials.attachments','上传会议附件'),\n"
    "      ('service_request.create','发起会中服务'), ('service_request.start','开始处理会中服务'),\n"
    "      ('service_request.finish','完成会中服务'), ('displays.create','新增显示模板'), ('displays.update','编辑显示模板'),\n"
    "      ('displays.delete','删除显示模板'), ('lcd_program.save','保存 LCD 节目草稿'), ('lcd_program.publish','发布 LCD 节目'),\n"
    "      ('lcd_program.delete','删除 LCD 节目'), ('templates.create','新增墨水屏模板'), ('templates.update','编辑墨水屏模板'),\n"
    "      ('templates.delete','删除墨水屏模板'), ('ink_test.start','启用墨水屏刷新测试'), ('ink_test.update','修改墨水屏测试间隔'),\n"
    "      ('ink_test.stop','停止墨水屏刷新测试'), ('ink_test.clear','清空墨水屏测试记录'), ('ink_delivery.publish','下发墨水屏画面'),\n"
    "      ('ink_delivery.issue','签发墨水屏凭据'), ('ink_delivery.revoke','撤销墨水屏凭据'), ('rooms.create','新增会议室'),\n"
    "      ('areas.create','新增区域/楼层'), ('rooms.assign_departments','分配会议室部门权限'),\n"
    "      ('rooms.enable_auto_release','启用会议室自动释放'), ('rooms.disable_auto_release','关闭会议室自动释放'),\n"
    "      ('rooms.inherit_auto_release','会议室释放沿用默认'), ('rooms.auto_release_timeout','修改会议室签到超时'),\n"
    "      ('rooms.reviewers','修改会议室审核人'), ('lcd.door_whitelist_face','白名单人脸刷脸开门'),\n"
    "      ('personnel_presets.create','新增参会人员预设'), ('personnel_presets.update','编辑参会人员预设'),\n"
    "      ('personnel_presets.enable','启用参会人员预设'), ('personnel_presets.disable','停用参会人员预设'),\n"
    "      ('personnel_presets.delete','删除参会人员预设'), ('rooms.merge','设置合并会议室'), ('room_types.create','新增会议室类型'),\n"
    "      ('room_types.update','编辑会议室类型'), ('room_types.delete','删除会议室类型'), ('rooms.update','编辑会议室'),\n"
    "      ('rooms.scenes','修改会议室场景'), ('rooms.lcd_door_access','修改会议室开门白名单'), ('wecom.booking_sync','同步企业微信会议'),\n"
    "      ('wecom.booking_cancel','同步企业微信取消'), ('areas.update','编辑区域/楼层'), ('rooms.disable','停用会议室'),\n"
    "      ('areas.disable','停用区域/楼层'), ('rooms.delete','删除会议室'), ('areas.delete','删除区域/楼层'),\n"
    "      ('rooms.enable','启用会议室'), ('areas.enable','启用区域')\n"
    "  ) AS lbl(action, label) ON lbl.action = l.action\n"
    " WHERE l.org = $1";

// Rows of one batch (the same non-empty time key) stand under the batch's header row: the latest
// system-wide row of that key and type written no later than the row itself.
const std::string_view kApiLogs =
    "WITH r AS (\n"
    "    SELECT l.id, l.describe, l.create_time, l.time, l.type, coalesce(l.status, 0) AS status, l.ipv_address,\n"
    "           CASE WHEN coalesce(l.time, '') <> '' THEN\n"
    "               (SELECT h.id FROM vorn_common.think_api_log h\n"
    "                 WHERE h.org_num = 0 AND h.oid = '0' AND h.time = l.time AND h.type IS NOT DISTINCT FROM l.type\n"
    "                   AND h.create_time <= l.create_time\n"
    "                 ORDER BY h.create_time DESC, h.id DESC LIMIT 1)\n"
    "           END AS header_id\n"
    "      FROM vorn_common.think_api_log l\n"
    "     WHERE l.org_num = $1\n"
    ")\n"
    "SELECT h.id, h.describe, h.create_time, h.time AS batch,\n"
    "       CASE h.type WHEN 0 THEN '系统' WHEN 1 THEN '钉钉' WHEN 2 THEN '企业微信' WHEN 3 THEN 'Outlook'\n"
    "                   WHEN 4 THEN '飞书' WHEN 5 THEN 'Zoom' ELSE '未知' END AS log_type,\n"
    "       CASE WHEN bool_or(r.status <> 0) THEN '异常' ELSE '正常' END AS log_status,\n"
    "       NULL::text AS ipv_address,\n"
    "       jsonb_agg(jsonb_build_object('id', r.id, 'describe', r.describe, 'create_time', r.create_time,\n"
    "                                    'ipv_address', r.ipv_address,\n"
    "                                    'log_status', CASE WHEN r.status <> 0 THEN '异常' ELSE '正常' END)\n"
    "                 ORDER BY r.create_time, r.id)::text AS detail_records\n"
    "  FROM r JOIN vorn_common.think_api_log h ON h.id = r.header_id\n"
    " GROUP BY h.id, h.describe, h.create_time, h.time, h.type\n"
    "UNION ALL\n"
    "SELECT r.id, r.describe, r.create_time, r.time,\n"
    "       CASE r.type WHEN 0 THEN '系统' WHEN 1 THEN '钉钉' WHEN 2 THEN '企业微信' WHEN 3 THEN 'Outlook'\n"
    "                   WHEN 4 THEN '飞书' WHEN 5 THEN 'Zoom' ELSE '未知' END,\n"
    "       CASE WHEN r.status <> 0 THEN '异常' ELSE '正常' END,\n"
    "       nullif(r.ipv_address, ''), NULL::text\n"
    "  FROM r WHERE r.header_id IS NULL";

// Stops inside the WHERE of the base CTE, whose parenthesis the tail closes, so this text is not
// valid SQL by itself. The restriction placed in between owns $2 (user id) and $3 (managed
// department ids), which is why the tail begins at $4.
const std::string_view kPagedUsersHead =
    "WITH base AS (\n"
    "                SELECT * FROM ruvodev_native.v_users_directory\n"
    "                 WHERE org_num=$1";

// A null $4 switches the search off and a null $5 the department filter. Both are ANDed with the
// restriction, so a manager who asks for a department outside the managed ones gets no rows. The
// total counts base before LIMIT: with 120 matches, $6 = 50 and $7 = 100 the answer has total 120
// and 20 rows. A page past the end keeps its total and gets [] through coalesce, since jsonb_agg
// over no rows is null.
const std::string_view kPagedUsersTail =
    "\n                   AND ($4::text IS NULL OR\n"
    "                        coalesce(username,'') ILIKE $4 ESCAPE '\\' OR\n"
    "                        coalesce(user_num,'') ILIKE $4 ESCAPE '\\' OR\n"
    "                        coalesce(real_name,'') ILIKE $4 ESCAPE '\\' OR\n"
    "                        coalesce(nickname,'') ILIKE $4 ESCAPE '\\' OR\n"
    "                        coalesce(phone,'') ILIKE $4 ESCAPE '\\' OR\n"
    "                        coalesce(email,'') ILIKE $4 ESCAPE '\\' OR\n"
    "                        coalesce(department_name,'') ILIKE $4 ESCAPE '\\')\n"
    "                   AND ($5::int IS NULL OR department_id = $5)\n"
    "                 ORDER BY id DESC\n"
    "             ),\n"
    "             paged AS (SELECT * FROM base LIMIT $6 OFFSET $7)\n"
    "             SELECT jsonb_build_object(\n"
    "               'total', (SELECT count(*)::bigint FROM base),\n"
    "               'page', $8::bigint,\n"
    "               'page_size', $6::bigint,\n"
    "               'rows', coalesce((SELECT jsonb_agg(to_jsonb(p) - ARRAY['org_num','_is_managed_member']) FROM paged p), '[]'::jsonb)\n"
    "             )::text";

}  // namespace tessaro::records::queries
