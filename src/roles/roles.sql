-- At most one profile per role: flags the older role table has no columns for.
CREATE TABLE IF NOT EXISTS ruvodev_native.role_profiles (
    role_id     integer PRIMARY KEY,
    org_num     integer NOT NULL,
    preset_kind text,
    readonly    boolean NOT NULL DEFAULT false
);
ALTER TABLE ruvodev_native.role_profiles ADD COLUMN IF NOT EXISTS executive_auditor boolean NOT NULL DEFAULT false;
ALTER TABLE ruvodev_native.role_profiles ADD COLUMN IF NOT EXISTS hq_admin_viewer boolean NOT NULL DEFAULT false;

CREATE INDEX IF NOT EXISTS think_auth_group_org_status_idx ON vorn_common.think_auth_group (org_num, status, id);

-- What a user may do right now, as the database holds it: the highest levels and the union of the
-- rule ids over the user's enabled roles. Only a usable account with an enabled primary role has
-- any; its extra roles count while they are enabled. No row when the user has no active role.
CREATE OR REPLACE FUNCTION ruvodev_native.actor_effective_auth(p_user_id integer, p_org integer)
RETURNS TABLE (view_permissions integer, audit_auth integer, check_auth integer, rules text[])
LANGUAGE sql STABLE AS $$
    WITH account AS (
        SELECT a.id, a.org_num, a.groupid
        FROM vorn_common.think_admin a
        JOIN vorn_common.think_auth_group pg ON pg.id = a.groupid AND pg.org_num = a.org_num
        WHERE a.id = p_user_id AND a.org_num = p_org
          AND a.status = 1 AND a.disable = 1 AND a.is_delete = 0 AND pg.status = 1
    ), active AS (
        SELECT g.view_permissions, g.audit_auth, g.check_auth, g.rules
        FROM account a
        JOIN vorn_common.think_auth_group g ON g.id = a.groupid AND g.org_num = a.org_num
        UNION ALL
        SELECT g.view_permissions, g.audit_auth, g.check_auth, g.rules
        FROM account a
        JOIN ruvodev_native.user_roles ur ON ur.user_id = a.id AND ur.org_num = a.org_num
        JOIN vorn_common.think_auth_group g ON g.id = ur.role_id AND g.org_num = ur.org_num
        WHERE g.status = 1
    )
    SELECT max(coalesce(active.view_permissions, 0))::integer,
           max(coalesce(active.audit_auth, 0))::integer,
           max(coalesce(active.check_auth, 0))::integer,
           coalesce((SELECT array_agg(DISTINCT piece)
                     FROM active r, regexp_split_to_table(trim(coalesce(r.rules, '')), '\s*,\s*') AS piece
                     WHERE piece <> ''), '{}'::text[])
    FROM active
    HAVING count(*) > 0
$$;
