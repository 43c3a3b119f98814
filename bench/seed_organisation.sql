-- The people and the roster of one benchmark organisation, written straight into the database:
-- departments, an administrator, :employees active employees spread over the departments, and one
-- roster cell per employee and day of the current month (local time, UTC+8) on the organisation's
-- standard shifts, with rest days at the weekend.
--
--   psql -v org=100002 -v org_code=bench10k -v employees=10000 -v admin_hash=... -f seed_organisation.sql
--
-- The organisation row and its standard shifts and attendance group exist already (the server's
-- schema step gives every organisation without shifts its standard ones). Run once per organisation.

BEGIN;

INSERT INTO ruvodev_native.org_lifecycle (org_num, org_code, status, display_name)
VALUES (:org, :'org_code', 'active', :'org_code')
ON CONFLICT (org_num) DO NOTHING;

-- Five departments under the top department and, beneath them, one department per 100 employees
-- (at least five).
INSERT INTO vorn_common.think_department (org_num, oid, pid, name, status, default_code, room_id, ruvodev_type, create_time)
SELECT :org, '0', 0, '事业部' || n, 1, 0, '', '', extract(epoch FROM now())::int
FROM generate_series(1, 5) AS n;

INSERT INTO vorn_common.think_department (org_num, oid, pid, name, status, default_code, room_id, ruvodev_type, create_time)
SELECT :org, '0', top.id, top.name || '-组' || n, 1, 0, '', '', extract(epoch FROM now())::int
FROM (SELECT id, name, row_number() OVER (ORDER BY id) AS k FROM vorn_common.think_department
      WHERE org_num = :org AND pid = 0) AS top
CROSS JOIN generate_series(1, greatest(1, :employees / 500)) AS n;

-- The administrator's and the employees' roles.
INSERT INTO vorn_common.think_auth_group (org_num, oid, title, status, target, audit_auth, view_permissions, rules)
SELECT :org, '0', '超级管理员', 1, 2, 1, 2, rules FROM vorn_common.think_auth_group WHERE id = 101
  AND NOT EXISTS (SELECT 1 FROM vorn_common.think_auth_group WHERE org_num = :org AND title = '超级管理员');
INSERT INTO vorn_common.think_auth_group (org_num, oid, title, status, target, audit_auth, view_permissions, rules)
SELECT :org, '0', '普通员工', 1, 0, 0, 0, '1,2'
WHERE NOT EXISTS (SELECT 1 FROM vorn_common.think_auth_group WHERE org_num = :org AND title = '普通员工');

-- The administrator signs in with the password whose hash is given, without a forced change.
INSERT INTO vorn_common.think_admin (org_num, oid, username, password, real_name, nickname, department_id,
                                     groupid, status, disable, is_delete, resetting_code)
SELECT :org, '0', 'admin', :'admin_hash', '系统管理员', '系统管理员',
       (SELECT min(id) FROM vorn_common.think_department WHERE org_num = :org),
       (SELECT id FROM vorn_common.think_auth_group WHERE org_num = :org AND title = '超级管理员'), 1, 1, 0, 0
WHERE NOT EXISTS (SELECT 1 FROM vorn_common.think_admin WHERE org_num = :org AND username = 'admin');
UPDATE vorn_common.think_admin SET resetting_code = 0, password = :'admin_hash'
WHERE org_num = :org AND username = 'admin';

-- Employees, round-robin over the second-level departments.
INSERT INTO vorn_common.think_admin (org_num, oid, username, real_name, nickname, user_num, card, department_id,
                                     groupid, status, disable, is_delete, resetting_code)
SELECT :org, '0', 'e' || n, '员工' || n, '员工' || n, lpad(n::text, 6, '0'), 'C' || (:org::bigint * 100000 + n),
       d.id, (SELECT id FROM vorn_common.think_auth_group WHERE org_num = :org AND title = '普通员工'), 1, 1, 0, 0
FROM generate_series(1, :employees) AS n
JOIN (SELECT id, row_number() OVER (ORDER BY id) - 1 AS k, count(*) OVER () AS total
      FROM vorn_common.think_department WHERE org_num = :org AND pid <> 0) AS d
  ON d.k = n % d.total;

-- A month of roster cells: six in ten employees on the day shift, two on the morning shift, one on
-- the swing shift and one on the night shift; Saturdays and Sundays are rest days, except for the
-- night shift, which rests on Mondays and Tuesdays.
INSERT INTO attendance_native.schedules (org_num, user_id, work_date, shift_id, is_rest_day, source, updated_by)
SELECT :org, e.id, to_char(day, 'YYYY-MM-DD'),
       CASE WHEN rest THEN NULL ELSE s.id END, rest, 'bench', 0
FROM (SELECT id, row_number() OVER (ORDER BY id) % 10 AS slot
      FROM vorn_common.think_admin WHERE org_num = :org AND username LIKE 'e%') AS e
CROSS JOIN generate_series(date_trunc('month', now() AT TIME ZONE 'Asia/Shanghai'),
                           date_trunc('month', now() AT TIME ZONE 'Asia/Shanghai') + interval '1 month - 1 day',
                           interval '1 day') AS day
CROSS JOIN LATERAL (SELECT CASE WHEN e.slot = 9 THEN extract(isodow FROM day) IN (1, 2)
                                ELSE extract(isodow FROM day) IN (6, 7) END AS rest) AS r
JOIN attendance_native.shifts s
  ON s.org_num = :org
 AND s.code = CASE WHEN e.slot < 6 THEN 'DAY' WHEN e.slot < 8 THEN 'MORNING' WHEN e.slot = 8 THEN 'EVENING'
                   ELSE 'NIGHT' END;

COMMIT;

ANALYZE;
