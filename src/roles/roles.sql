-- At most one profile per role: flags the older role table has no columns for.
CREATE TABLE IF NOT EXISTS ruvodev_native.role_profiles (
    role_id     integer PRIMARY KEY,
    org_num     integer NOT NULL,
    preset_kind text,
    readonly    boolean NOT NULL DEFAULT false
);
ALTER TABLE ruvodev_native.role_profiles ADD COLUMN IF NOT EXISTS executive_auditor boolean NOT NULL DEFAULT false;
ALTER TABLE ruvodev_native.role_profiles ADD COLUMN IF NOT EXISTS hq_admin_viewer boolean NOT NULL DEFAULT false;
