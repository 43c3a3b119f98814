-- Attendance terminals, cameras and edge boxes that deliver punches. The device token is kept only
-- as its SHA-256 digest and a short hint.
CREATE TABLE IF NOT EXISTS attendance_native.devices (
    id                      bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num                 integer NOT NULL,
    device_code             text NOT NULL,
    name                    text NOT NULL,
    device_type             text NOT NULL CHECK (device_type IN ('visual_terminal', 'hikvision', 'camera_rtsp', 'k230_edge')),
    protocol                text NOT NULL DEFAULT 'http_push',
    location                text NOT NULL DEFAULT '',
    direction               text NOT NULL DEFAULT 'both' CHECK (direction IN ('in', 'out', 'both')),
    host                    text NOT NULL DEFAULT '',
    port                    integer NOT NULL DEFAULT 80,
    stream_url              text NOT NULL DEFAULT '',
    auth_username           text NOT NULL DEFAULT '',
    auth_secret_enc         text NOT NULL DEFAULT '',
    device_token_hash       text NOT NULL DEFAULT '',
    device_token_hint       text NOT NULL DEFAULT '',
    pairing_code            text NOT NULL DEFAULT '',
    status                  text NOT NULL DEFAULT 'pending' CHECK (status IN ('online', 'offline', 'pending', 'error')),
    firmware_version        text NOT NULL DEFAULT '',
    npu_threshold           real NOT NULL DEFAULT 0.78,
    liveness_enabled        boolean NOT NULL DEFAULT true,
    open_door_on_pass       boolean NOT NULL DEFAULT false,
    signback_enabled        boolean NOT NULL DEFAULT true,
    signback_voice_template text NOT NULL DEFAULT '{name}，签到成功',
    config_json             jsonb NOT NULL DEFAULT '{}'::jsonb,
    synced_face_rev         bigint NOT NULL DEFAULT 0,
    synced_user_count       integer NOT NULL DEFAULT 0,
    total_punches           bigint NOT NULL DEFAULT 0,
    last_pull_cursor        text NOT NULL DEFAULT '',
    last_heartbeat_at       timestamptz,
    last_sync_at            timestamptz,
    last_error              text NOT NULL DEFAULT '',
    enabled                 boolean NOT NULL DEFAULT true,
    created_at              timestamptz NOT NULL DEFAULT now(),
    updated_at              timestamptz NOT NULL DEFAULT now(),
    UNIQUE (org_num, device_code)
);
CREATE INDEX IF NOT EXISTS ta_devices_org_idx ON attendance_native.devices (org_num, enabled, id DESC);
CREATE INDEX IF NOT EXISTS ta_devices_token_idx ON attendance_native.devices (device_token_hash) WHERE device_token_hash <> '';
ALTER TABLE attendance_native.devices ADD COLUMN IF NOT EXISTS extra_json jsonb NOT NULL DEFAULT '{}'::jsonb;
