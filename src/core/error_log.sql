-- Lasting error rows: failed, slow, throttled and refused requests and refused sign-ins. Rows are only
-- inserted; rows without an organisation are pruned by the retention sweep, an organisation's own
-- rows by its log policy.
CREATE TABLE IF NOT EXISTS ruvodev_native.system_error_logs (
    id          bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num     integer NOT NULL DEFAULT 0,
    kind        text NOT NULL CHECK (kind IN ('http_5xx', 'slow_api', 'auth_fail', 'rate_limit', 'forbidden', 'runtime_fault')),
    severity    text NOT NULL DEFAULT 'error' CHECK (severity IN ('info', 'warn', 'error')),
    fingerprint text NOT NULL,
    method      text NOT NULL DEFAULT '',
    path        text NOT NULL DEFAULT '',
    status_code integer NOT NULL DEFAULT 0,
    duration_ms integer NOT NULL DEFAULT 0,
    actor_id    integer NOT NULL DEFAULT 0,
    actor_name  text NOT NULL DEFAULT '',
    client_ip   text NOT NULL DEFAULT '',
    request_id  text NOT NULL DEFAULT '',
    message     text NOT NULL DEFAULT '',
    created_at  timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS system_error_logs_org_created_idx
    ON ruvodev_native.system_error_logs (org_num, created_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS system_error_logs_org_fp_idx
    ON ruvodev_native.system_error_logs (org_num, fingerprint, created_at DESC);
