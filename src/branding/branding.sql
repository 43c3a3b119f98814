-- The lifecycle row of an organisation; an organisation without one counts as active with login on.
CREATE TABLE IF NOT EXISTS ruvodev_native.org_lifecycle (
    org_num       integer PRIMARY KEY,
    status        text NOT NULL DEFAULT 'active',
    login_enabled boolean NOT NULL DEFAULT true,
    display_name  text NOT NULL DEFAULT '',
    note          text NOT NULL DEFAULT '',
    updated_at    timestamptz NOT NULL DEFAULT now()
);
ALTER TABLE ruvodev_native.org_lifecycle ADD COLUMN IF NOT EXISTS org_code text NOT NULL DEFAULT '';
ALTER TABLE ruvodev_native.org_lifecycle ADD COLUMN IF NOT EXISTS custom_domain text NOT NULL DEFAULT '';
ALTER TABLE ruvodev_native.org_lifecycle DROP CONSTRAINT IF EXISTS org_lifecycle_status_check;
ALTER TABLE ruvodev_native.org_lifecycle ADD CONSTRAINT org_lifecycle_status_check
    CHECK (status IN ('active', 'disabled', 'suspended'));
CREATE UNIQUE INDEX IF NOT EXISTS org_lifecycle_org_code_uidx
    ON ruvodev_native.org_lifecycle (lower(org_code)) WHERE org_code <> '';
CREATE UNIQUE INDEX IF NOT EXISTS org_lifecycle_custom_domain_uidx
    ON ruvodev_native.org_lifecycle (lower(custom_domain)) WHERE custom_domain <> '';
