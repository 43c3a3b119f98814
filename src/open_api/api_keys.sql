-- API keys of the open interface: one row per key, which acts for one organisation as one of its
-- accounts, limited to its scopes. The key text itself is never stored: the row holds its SHA-256 (the
-- lookup) and its first 16 characters (its name in lists and logs), and, for keys that can be shown
-- again, the text sealed.
CREATE TABLE IF NOT EXISTS ruvodev_native.api_keys (
    id            bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num       integer NOT NULL,
    name          text NOT NULL,
    key_prefix    text NOT NULL,
    key_hash      text NOT NULL UNIQUE,
    scopes        text[] NOT NULL DEFAULT ARRAY['rooms:read', 'meetings:read'],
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

-- The platform check grew twice; an older check is replaced, each step once.
DO $$
DECLARE
    old_check text;
BEGIN
    SELECT c.conname INTO old_check
      FROM pg_constraint c
     WHERE c.conrelid = 'ruvodev_native.api_keys'::regclass AND c.contype = 'c'
       AND pg_get_constraintdef(c.oid) LIKE '%platform%'
       AND pg_get_constraintdef(c.oid) LIKE '%wecom%'
       AND pg_get_constraintdef(c.oid) NOT LIKE '%outlook%'
     LIMIT 1;
    IF old_check IS NOT NULL THEN
        EXECUTE format('ALTER TABLE ruvodev_native.api_keys DROP CONSTRAINT %I', old_check);
        ALTER TABLE ruvodev_native.api_keys ADD CONSTRAINT api_keys_platform_check
            CHECK (platform IN ('wecom', 'dingtalk', 'feishu', 'outlook', 'custom'));
    END IF;
END
$$;
DO $$
DECLARE
    old_check text;
BEGIN
    SELECT c.conname INTO old_check
      FROM pg_constraint c
     WHERE c.conrelid = 'ruvodev_native.api_keys'::regclass AND c.contype = 'c'
       AND pg_get_constraintdef(c.oid) LIKE '%platform%'
       AND pg_get_constraintdef(c.oid) NOT LIKE '%tencent_ruvodev%'
     LIMIT 1;
    IF old_check IS NOT NULL THEN
        EXECUTE format('ALTER TABLE ruvodev_native.api_keys DROP CONSTRAINT %I', old_check);
        ALTER TABLE ruvodev_native.api_keys ADD CONSTRAINT api_keys_platform_check
            CHECK (platform IN ('wecom', 'dingtalk', 'feishu', 'outlook', 'exchange', 'google', 'teams', 'zoom',
                                'tencent_ruvodev', 'slack', 'caldav', 'open_webhook', 'custom'));
    END IF;
END
$$;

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
