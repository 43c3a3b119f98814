-- Extra roles: each row gives a user one role beside the primary role of the account.
CREATE TABLE IF NOT EXISTS ruvodev_native.user_roles (
    user_id integer NOT NULL,
    role_id integer NOT NULL,
    org_num integer NOT NULL,
    PRIMARY KEY (user_id, role_id)
);
CREATE INDEX IF NOT EXISTS user_roles_org_role ON ruvodev_native.user_roles (org_num, role_id);

-- Accounts. The table belongs to the older schema; the script only adapts it.
ALTER TABLE vorn_common.think_admin ADD COLUMN IF NOT EXISTS common_area_ids integer[] NOT NULL DEFAULT '{}';
ALTER TABLE vorn_common.think_admin ADD COLUMN IF NOT EXISTS external_id text NOT NULL DEFAULT '';
ALTER TABLE vorn_common.think_admin ADD COLUMN IF NOT EXISTS extra_json jsonb NOT NULL DEFAULT '{}'::jsonb;
DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint
                   WHERE conrelid = 'vorn_common.think_admin'::regclass
                     AND conname = 'think_admin_common_area_ids_max_check') THEN
        ALTER TABLE vorn_common.think_admin ADD CONSTRAINT think_admin_common_area_ids_max_check
            CHECK (coalesce(array_length(common_area_ids, 1), 0) <= 3);
    END IF;
END
$$;
CREATE INDEX IF NOT EXISTS think_admin_common_area_ids_gin_idx ON vorn_common.think_admin USING gin (common_area_ids);
CREATE INDEX IF NOT EXISTS think_admin_org_active_idx ON vorn_common.think_admin (org_num, is_delete, id);

-- Login names are unique per organisation among live accounts, ignoring letter case. An older unique
-- key on the name alone would refuse the same name in two organisations, so it goes first; the new
-- index is made only once no organisation holds two live accounts of one name.
DO $$
DECLARE
    legacy record;
BEGIN
    FOR legacy IN
        SELECT c.conname AS name, true AS is_constraint
          FROM pg_constraint c
          JOIN pg_attribute att ON att.attrelid = c.conrelid AND att.attnum = c.conkey[1]
         WHERE c.conrelid = 'vorn_common.think_admin'::regclass AND c.contype = 'u'
           AND array_length(c.conkey, 1) = 1 AND att.attname = 'username'
        UNION ALL
        SELECT ic.relname, false
          FROM pg_index i
          JOIN pg_class ic ON ic.oid = i.indexrelid
          JOIN pg_attribute att ON att.attrelid = i.indrelid AND att.attnum = i.indkey[0]
         WHERE i.indrelid = 'vorn_common.think_admin'::regclass AND i.indisunique AND NOT i.indisprimary
           AND i.indnatts = 1 AND att.attname = 'username'
           AND NOT EXISTS (SELECT 1 FROM pg_constraint c WHERE c.conindid = i.indexrelid)
    LOOP
        LOCK TABLE vorn_common.think_admin IN ACCESS EXCLUSIVE MODE;
        IF legacy.is_constraint THEN
            EXECUTE format('ALTER TABLE vorn_common.think_admin DROP CONSTRAINT IF EXISTS %I', legacy.name);
        ELSE
            EXECUTE format('DROP INDEX IF EXISTS vorn_common.%I', legacy.name);
        END IF;
    END LOOP;
    IF to_regclass('vorn_common.think_admin_org_username_active_uidx') IS NULL
       AND NOT EXISTS (SELECT 1 FROM vorn_common.think_admin
                        WHERE is_delete = 0
                        GROUP BY org_num, lower(username) HAVING count(*) > 1) THEN
        CREATE UNIQUE INDEX think_admin_org_username_active_uidx
            ON vorn_common.think_admin (org_num, lower(username)) WHERE is_delete = 0;
    END IF;
END
$$;

-- Whether one of the user's enabled extra roles carries any level or review flag: such a user is no
-- ordinary member that a department manager may act on.
CREATE OR REPLACE FUNCTION ruvodev_native.has_privileged_extra_role(p_user_id integer, p_org integer)
RETURNS boolean
LANGUAGE sql STABLE
AS $$
    SELECT EXISTS (
        SELECT 1
          FROM ruvodev_native.user_roles ur
          JOIN vorn_common.think_auth_group g ON g.id = ur.role_id AND g.org_num = ur.org_num
         WHERE ur.user_id = p_user_id AND ur.org_num = p_org AND g.status = 1
           AND (coalesce(g.view_permissions, 0) <> 0 OR coalesce(g.audit_auth, 0) <> 0
                OR coalesce(g.check_auth, 0) <> 0)
    )
$$;

-- The version token of an account's editable profile: a digest of the fields the console's editor
-- shows, the extra roles and the common areas. Employee number and platform ids are not part of it,
-- so saving only those leaves an open form valid.
CREATE OR REPLACE FUNCTION ruvodev_native.user_profile_version(
    p_user_id integer, p_org integer, p_real_name text, p_nickname text, p_phone text, p_email text,
    p_department_id integer, p_groupid integer, p_card text)
RETURNS text
LANGUAGE sql STABLE
AS $$
    SELECT md5(jsonb_build_array(
        p_real_name, p_nickname, p_phone, p_email, p_department_id, p_groupid, p_card,
        coalesce((SELECT jsonb_agg(ur.role_id ORDER BY ur.role_id)
                    FROM ruvodev_native.user_roles ur
                   WHERE ur.user_id = p_user_id AND ur.org_num = p_org
                     AND ur.role_id IS DISTINCT FROM p_groupid), '[]'::jsonb),
        coalesce((SELECT to_jsonb(a.common_area_ids)
                    FROM vorn_common.think_admin a
                   WHERE a.id = p_user_id AND a.org_num = p_org), '[]'::jsonb)
    )::text)
$$;
