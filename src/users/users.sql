-- Extra roles: each row gives a user one role beside the primary role of the account.
CREATE TABLE IF NOT EXISTS ruvodev_native.user_roles (
    user_id integer NOT NULL,
    role_id integer NOT NULL,
    org_num integer NOT NULL,
    PRIMARY KEY (user_id, role_id)
);
CREATE INDEX IF NOT EXISTS user_roles_org_role ON ruvodev_native.user_roles (org_num, role_id);

-- Each user's common areas: up to three area ids in the user's order.
ALTER TABLE vorn_common.think_admin ADD COLUMN IF NOT EXISTS common_area_ids integer[] NOT NULL DEFAULT '{}';
DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'think_admin_common_area_ids_max_check') THEN
        ALTER TABLE vorn_common.think_admin ADD CONSTRAINT think_admin_common_area_ids_max_check
            CHECK (coalesce(array_length(common_area_ids, 1), 0) <= 3);
    END IF;
END
$$;
CREATE INDEX IF NOT EXISTS think_admin_common_area_ids_gin_idx ON vorn_common.think_admin USING gin (common_area_ids);

-- What an area is (workplace, building, floor or zone), its floor and its stable public id.
ALTER TABLE ruvodev_dingding.think_area ADD COLUMN IF NOT EXISTS node_kind text DEFAULT 'zone';
ALTER TABLE ruvodev_dingding.think_area ADD COLUMN IF NOT EXISTS floor_number integer;
ALTER TABLE ruvodev_dingding.think_area ADD COLUMN IF NOT EXISTS public_id text;
