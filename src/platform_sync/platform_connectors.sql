-- One connector per organisation and outside platform: credentials, sync switches and sync state.
CREATE TABLE IF NOT EXISTS ruvodev_native.platform_connectors (
    org_num            integer NOT NULL,
    platform           text NOT NULL CHECK (platform IN ('wecom', 'dingtalk', 'feishu', 'outlook')),
    enabled            boolean NOT NULL DEFAULT false,
    sync_departments   boolean NOT NULL DEFAULT true,
    sync_users         boolean NOT NULL DEFAULT true,
    sync_rooms         boolean NOT NULL DEFAULT true,
    sync_bookings      boolean NOT NULL DEFAULT false,
    tenant_id          text NOT NULL DEFAULT '',
    app_id             text NOT NULL DEFAULT '',
    app_secret         text NOT NULL DEFAULT '',
    extra_config       text NOT NULL DEFAULT '{}',
    auto_interval_mins integer NOT NULL DEFAULT 0 CHECK (auto_interval_mins BETWEEN 0 AND 1440),
    last_sync_at       timestamptz,
    last_sync_status   text NOT NULL DEFAULT 'idle' CHECK (last_sync_status IN ('idle', 'ok', 'partial', 'error')),
    last_sync_summary  text NOT NULL DEFAULT '',
    last_error         text NOT NULL DEFAULT '',
    updated_at         timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (org_num, platform)
);
