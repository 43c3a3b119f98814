-- API keys of the open interface: one row per key, acting as one employee of its organisation with a
-- list of scopes. The key text itself is never stored: only its SHA-256 (the lookup), its first 16
-- characters (shown in lists and logs) and a sealed copy (for the reveal).
CREATE TABLE IF NOT EXISTS ruvodev_native.api_keys (
    id            bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num       integer NOT NULL,
    name          text NOT NULL,
    key_prefix    text NOT NULL,
    key_hash      text NOT NULL UNIQUE,
    scopes        text[] NOT NULL DEFAULT ARRAY['rooms:read', 'meetings:read']::text[],
    actor_user_id integer NOT NULL,
    platform      text NOT NULL DEFAULT 'custom'
                  CHECK (platform IN ('wecom', 'dingtalk', 'feishu', 'outlook', 'custom')),
    enabled       boolean NOT NULL DEFAULT true,
    expires_at    timestamptz,
    last_used_at  timestamptz,
    last_error    text NOT NULL DEFAULT '',
    request_count bigint NOT NULL DEFAULT 0,
    error_count   bigint NOT NULL DEFAULT 0,
    created_by    integer NOT NULL,
    created_at    timestamptz NOT NULL DEFAULT now()
);
ALTER TABLE ruvodev_native.api_keys ADD COLUMN IF NOT EXISTS secret_enc text NOT NULL DEFAULT '';
CREATE INDEX IF NOT EXISTS api_keys_org_idx ON ruvodev_native.api_keys (org_num, id DESC);

-- The platform words a key may carry grew twice; an older check is replaced by the current one, and
-- a table that already has it is left alone.
DO $$
DECLARE c record;
BEGIN
    FOR c IN SELECT conname FROM pg_constraint
              WHERE conrelid = 'ruvodev_native.api_keys'::regclass AND contype = 'c'
                AND pg_get_constraintdef(oid) LIKE '%platform%' AND pg_get_constraintdef(oid) LIKE '%wecom%'
                AND pg_get_constraintdef(oid) NOT LIKE '%outlook%'
    LOOP
        EXECUTE format('ALTER TABLE ruvodev_native.api_keys DROP CONSTRAINT %I', c.conname);
        ALTER TABLE ruvodev_native.api_keys ADD CONSTRAINT api_keys_platform_check
            CHECK (platform IN ('wecom', 'dingtalk', 'feishu', 'outlook', 'custom'));
    END LOOP;
END $$;
DO $$
DECLARE c record;
BEGIN
    FOR c IN SELECT conname FROM pg_constraint
              WHERE conrelid = 'ruvodev_native.api_keys'::regclass AND contype = 'c'
                AND pg_get_constraintdef(oid) LIKE '%platform%'
                AND pg_get_constraintdef(oid) NOT LIKE '%tencent_ruvodev%'
    LOOP
        EXECUTE format('ALTER TABLE ruvodev_native.api_keys DROP CONSTRAINT %I', c.conname);
        ALTER TABLE ruvodev_native.api_keys ADD CONSTRAINT api_keys_platform_check
            CHECK (platform IN ('wecom', 'dingtalk', 'feishu', 'outlook', 'exchange', 'google', 'teams', 'zoom',
                                'tencent_ruvodev', 'slack', 'caldav', 'open_webhook', 'custom'));
    END LOOP;
END $$;

-- One row per call made with a known key; a deleted key's rows stay, without their key reference.
CREATE TABLE IF NOT EXISTS ruvodev_native.api_key_logs (
    id            bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num       integer NOT NULL,
    key_id        bigint REFERENCES ruvodev_native.api_keys (id) ON DELETE SET NULL,
    key_prefix    text NOT NULL DEFAULT '',
    key_name      text NOT NULL DEFAULT '',
    method        text NOT NULL,
    path          text NOT NULL,
    action        text NOT NULL DEFAULT '',
    actor_ext_id  text NOT NULL DEFAULT '',
    status_code   integer NOT NULL,
    ok            boolean NOT NULL,
    duration_ms   integer NOT NULL DEFAULT 0,
    error_code    text NOT NULL DEFAULT '',
    error_message text NOT NULL DEFAULT '',
    client_ip     text NOT NULL DEFAULT '',
    created_at    timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS api_key_logs_org_idx ON ruvodev_native.api_key_logs (org_num, id DESC);
CREATE INDEX IF NOT EXISTS api_key_logs_key_idx ON ruvodev_native.api_key_logs (key_id, id DESC);

-- Answers kept per key and idempotency key; nothing reads or writes them now, the retention sweep
-- removes rows older than 7 days.
CREATE TABLE IF NOT EXISTS ruvodev_native.open_api_idempotency (
    org_num         integer NOT NULL,
    key_id          bigint NOT NULL,
    idem_key        text NOT NULL,
    response_status integer NOT NULL,
    response_body   text NOT NULL,
    created_at      timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (org_num, key_id, idem_key)
);
