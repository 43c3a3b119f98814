-- The directory views of the console's list pages. Each row becomes one JSON object in PostgreSQL;
-- the keys org_num and those beginning with "_" are removed before it leaves the server.

CREATE OR REPLACE VIEW ruvodev_native.v_departments_directory AS
SELECT d.org_num, d.id, d.name, d.description, d.status, d.sort, d.pid, d.room_id, d.default_room, d.ruvodev_type,
       CASE WHEN d.status = 1 THEN '启用' ELSE '停用' END AS department_state,
       d.xmin::text AS version,
       (d.id > 0 AND coalesce(d.default_code, 0) = 0 AND coalesce(d.system_code, 0) <> -1) AS editable,
       coalesce(p.name, '顶级部门') AS parent_name,
       (SELECT string_agg(r.room_name, '、' ORDER BY r.id)
          FROM ruvodev_dingding.think_room r
         WHERE r.org_num = d.org_num AND r.disabled = 0 AND ruvodev_native.room_is_assigned(d.room_id, r.id))
           AS room_names
  FROM vorn_common.think_department d
  LEFT JOIN vorn_common.think_department p ON p.org_num = d.org_num AND p.id = d.pid;

CREATE OR REPLACE VIEW ruvodev_native.v_roles_directory AS
SELECT g.org_num, g.id, g.status, g.sort, g.rules,
       btrim(g.title) AS title,
       CASE WHEN g.status = 1 THEN '启用' ELSE '停用' END AS role_state,
       g.view_permissions AS level,
       g.depart_manager AS managed_departments,
       coalesce(g.check_auth, 0) = 1 AS ruvodev_view,
       coalesce(g.audit_auth, 0) = 1 AS ruvodev_review,
       g.xmin::text AS version,
       (coalesce(g.default_code, 0) = 0 AND g.view_permissions IN (0, 1)) AS editable,
       coalesce(rp.readonly, false) AS readonly,
       coalesce(rp.executive_auditor, false) AS executive_auditor,
       coalesce(rp.hq_admin_viewer, false) AS hq_admin_viewer,
       rp.preset_kind
  FROM vorn_common.think_auth_group g
  LEFT JOIN ruvodev_native.role_profiles rp ON rp.role_id = g.id AND rp.org_num = g.org_num;

-- profile_version is the editor's version token: the same array as the profile-version function of
-- the people area, computed inline.
CREATE OR REPLACE VIEW ruvodev_native.v_users_directory AS
SELECT a.org_num, a.id, a.username, a.real_name, a.nickname, a.card, a.phone, a.email, a.status, a.groupid,
       a.department_id,
       (coalesce(a.default_code, 0) = 0 AND d.status = 1 AND g.id IS NOT NULL
        AND coalesce(g.view_permissions, 0) = 0 AND coalesce(g.audit_auth, 0) = 0 AND coalesce(g.check_auth, 0) = 0
        AND NOT x.privileged) AS _is_managed_member,
       a.xmin::text AS import_version,
       a."englishName" AS english_name,
       coalesce(a.default_code, 0) = 0 AS role_editable,
       (a.status = 1 AND coalesce(a.default_code, 0) = 0) AS can_change_state,
       d.name AS department_name,
       btrim(g.title) AS role_name,
       CASE WHEN a.status = 1 AND a.disable = 1 THEN '启用' ELSE '停用' END AS account_state,
       nullif(a.last_login_time, 0) AS last_login_time,
       md5(jsonb_build_array(a.real_name, a.nickname, a.phone, a.email, a.department_id, a.groupid, a.card,
                             x.ids, coalesce(a.common_area_ids, '{}'::integer[]))::text) AS profile_version,
       x.ids AS extra_role_ids,
       x.names AS extra_role_names,
       coalesce(a.enter_wechat_id, '') AS enter_wechat_id,
       coalesce(a.dingding_id, '') AS dingding_id,
       coalesce(a.dingding_unionid, '') AS dingding_unionid,
       coalesce(a."flyBook_open_id", '') AS feishu_open_id,
       EXISTS (SELECT 1 FROM ruvodev_native.user_avatars ua
                WHERE ua.user_id = a.id AND ua.org_num = a.org_num AND ua.avatar_data <> '') AS has_avatar,
       (f.user_id IS NOT NULL) AS has_face_photo,
       coalesce(f.quality_status, 'missing') AS face_status,
       coalesce(f.source, '') AS face_source,
       coalesce(f.error_reason, '') AS face_error_reason,
       coalesce(f.photo_sha256, '') AS face_photo_sha256,
       extract(epoch FROM f.updated_at)::bigint AS face_updated_at,
       ca.ids AS common_area_ids,
       ca.public_ids AS common_area_public_ids,
       ca.names AS common_area_names,
       coalesce(a.user_num, '') AS user_num
  FROM vorn_common.think_admin a
  LEFT JOIN vorn_common.think_department d ON d.id = a.department_id AND d.org_num = a.org_num
  LEFT JOIN vorn_common.think_auth_group g ON g.id = a.groupid AND g.org_num = a.org_num
  LEFT JOIN ruvodev_native.user_face_profiles f
         ON f.user_id = a.id AND f.org_num = a.org_num AND f.deleted_at IS NULL AND f.face_photo_data <> ''
  CROSS JOIN LATERAL (
        SELECT coalesce(array_agg(ur.role_id ORDER BY ur.role_id), '{}'::integer[]) AS ids,
               coalesce(string_agg(btrim(eg.title), '、' ORDER BY eg.sort, eg.id) FILTER (WHERE eg.status = 1), '')
                   AS names,
               coalesce(bool_or(eg.status = 1 AND (coalesce(eg.view_permissions, 0) <> 0 OR coalesce(eg.audit_auth, 0) <> 0
                                                   OR coalesce(eg.check_auth, 0) <> 0)), false) AS privileged
          FROM ruvodev_native.user_roles ur
          JOIN vorn_common.think_auth_group eg ON eg.id = ur.role_id AND eg.org_num = ur.org_num
         WHERE ur.user_id = a.id AND ur.org_num = a.org_num AND ur.role_id IS DISTINCT FROM a.groupid
  ) x
  CROSS JOIN LATERAL (
        SELECT coalesce(array_agg(ar.id ORDER BY pick.ord), '{}'::integer[]) AS ids,
               coalesce(array_agg(coalesce(ar.public_id, '') ORDER BY pick.ord), '{}'::text[]) AS public_ids,
               coalesce(string_agg(coalesce(ap.label, ar.area_name, ''), '、' ORDER BY pick.ord), '') AS names
          FROM unnest(coalesce(a.common_area_ids, '{}'::integer[])) WITH ORDINALITY AS pick(area_id, ord)
          JOIN ruvodev_dingding.think_area ar
            ON ar.id = pick.area_id AND ar.org_num = a.org_num AND coalesce(ar.disabled, 0) = 0
          LEFT JOIN LATERAL (SELECT l.label FROM ruvodev_native.area_paths(a.org_num) l WHERE l.id = ar.id) ap ON true
  ) ca
 WHERE a.is_delete = 0;

CREATE OR REPLACE VIEW ruvodev_native.v_areas_directory AS
SELECT a.org_num, a.id, a.area_name, a.en_name, a.timezone, a.disabled, a.pid, a.sort, a.public_id, a.node_kind,
       a.floor_number,
       a.area_admin_email AS admin_email,
       a.xmin::text AS version,
       CASE WHEN coalesce(a.pid, 0) = 0 THEN '顶级区域' ELSE coalesce(p.area_name, '区域 #' || a.pid) END AS parent_name,
       a.morningstarts * 60 + coalesce(a.morningstarts_minutes, 0) AS start_minutes,
       a.eveningends * 60 + coalesce(a.eveningends_minutes, 0) AS end_minutes,
       a.resolution / 60 AS interval_minutes,
       coalesce(ap.label, a.area_name) AS area_label
  FROM ruvodev_dingding.think_area a
  LEFT JOIN ruvodev_dingding.think_area p ON p.id = a.pid AND p.org_num = a.org_num
  LEFT JOIN LATERAL (SELECT l.label FROM ruvodev_native.area_paths(a.org_num) l WHERE l.id = a.id) ap ON true;
