-- Attendance connectors: at most one record per organisation and connector kind.
CREATE TABLE IF NOT EXISTS attendance_native.ta_connectors (
    org_num            integer NOT NULL,
    connector_key      text NOT NULL,
    name               text NOT NULL DEFAULT '',
    region             text NOT NULL DEFAULT 'CN',
    enabled            boolean NOT NULL DEFAULT false,
    direction          text NOT NULL DEFAULT 'bidirectional' CHECK (direction IN ('inbound', 'outbound', 'bidirectional')),
    sync_punches       boolean NOT NULL DEFAULT true,
    sync_schedules     boolean NOT NULL DEFAULT true,
    sync_requests      boolean NOT NULL DEFAULT true,
    writeback_signback boolean NOT NULL DEFAULT true,
    endpoint_url       text NOT NULL DEFAULT '',
    app_key            text NOT NULL DEFAULT '',
    app_secret_enc     text NOT NULL DEFAULT '',
    extra_config       jsonb NOT NULL DEFAULT '{}'::jsonb,
    auto_interval_mins integer NOT NULL DEFAULT 15,
    last_sync_at       timestamptz,
    last_sync_status   text NOT NULL DEFAULT 'idle',
    last_sync_summary  text NOT NULL DEFAULT '',
    last_error         text NOT NULL DEFAULT '',
    updated_at         timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (org_num, connector_key)
);
