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
-- The face-sync pass a terminal is in: when its pass from the beginning started (none outside such a
-- pass) and the cursor of the page that continues it. Only a pass that reaches its last page this way
-- closes the face push tasks queued before it began.
ALTER TABLE attendance_native.devices ADD COLUMN IF NOT EXISTS face_pass_started_at timestamptz;
ALTER TABLE attendance_native.devices ADD COLUMN IF NOT EXISTS face_pass_next_rev bigint NOT NULL DEFAULT 0;
ALTER TABLE attendance_native.devices ADD COLUMN IF NOT EXISTS face_pass_next_user integer NOT NULL DEFAULT 0;

-- Work queued for a terminal, which polls for it, and the log of operations the server ran against a
-- device itself (network probes, record pulls), so the console shows one history per device.
CREATE TABLE IF NOT EXISTS attendance_native.device_sync_tasks (
    id             bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num        integer NOT NULL,
    device_id      bigint NOT NULL REFERENCES attendance_native.devices (id) ON DELETE CASCADE,
    task_type      text NOT NULL CONSTRAINT device_sync_tasks_task_type_check
                   CHECK (task_type IN ('face_push', 'record_pull', 'signback_cmd', 'config_push', 'reboot', 'network_probe')),
    state          text NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'running', 'done', 'failed')),
    payload        jsonb NOT NULL DEFAULT '{}'::jsonb,
    result_summary text NOT NULL DEFAULT '',
    affected_count integer NOT NULL DEFAULT 0,
    created_by     integer NOT NULL DEFAULT 0,
    created_at     timestamptz NOT NULL DEFAULT now(),
    finished_at    timestamptz
);
CREATE INDEX IF NOT EXISTS ta_device_tasks_idx ON attendance_native.device_sync_tasks (org_num, device_id, id DESC);
-- What a terminal polls for: its pending tasks, oldest first, and their number.
CREATE INDEX IF NOT EXISTS ta_device_tasks_pending_idx ON attendance_native.device_sync_tasks (device_id, id)
    WHERE state = 'pending';

-- A database made with the older, shorter list of task types comes to accept all six; on a current
-- database this block changes nothing.
DO $$
DECLARE
    old_check text;
BEGIN
    SELECT conname INTO old_check
      FROM pg_constraint
     WHERE conrelid = 'attendance_native.device_sync_tasks'::regclass AND contype = 'c'
       AND pg_get_constraintdef(oid) LIKE '%face_push%'
       AND pg_get_constraintdef(oid) NOT LIKE '%''network_probe''%'
     LIMIT 1;
    IF old_check IS NOT NULL THEN
        EXECUTE format('ALTER TABLE attendance_native.device_sync_tasks DROP CONSTRAINT %I', old_check);
        ALTER TABLE attendance_native.device_sync_tasks ADD CONSTRAINT device_sync_tasks_task_type_check
            CHECK (task_type IN ('face_push', 'record_pull', 'signback_cmd', 'config_push', 'reboot', 'network_probe'));
    END IF;
END
$$;
