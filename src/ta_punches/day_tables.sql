-- What the day engine takes in and gives out: every punch of every source, the away segments of a
-- day and the stored day results. These statements run before the requests table; the later changes
-- to the same tables follow in day_tables_upgrade.sql.
CREATE TABLE IF NOT EXISTS attendance_native.punches (
    id                      bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num                 integer NOT NULL,
    user_id                 integer NOT NULL REFERENCES vorn_common.think_admin (id) ON DELETE CASCADE,
    work_date               text NOT NULL,
    punched_at              timestamptz NOT NULL DEFAULT now(),
    punch_type              text NOT NULL DEFAULT 'auto' CHECK (punch_type IN ('in', 'out', 'field', 'auto')),
    source_type             text NOT NULL DEFAULT 'web' CHECK (source_type IN ('web', 'mobile', 'visual_terminal', 'hikvision', 'camera_rtsp', 'k230_edge', 'dingtalk', 'wecom', 'feishu', 'oa', 'open_api', 'manual_makeup')),
    device_id               bigint REFERENCES attendance_native.devices (id) ON DELETE SET NULL,
    device_name             text NOT NULL DEFAULT '',
    verify_mode             text NOT NULL DEFAULT 'web',
    confidence              real,
    temperature             real,
    location_text           text NOT NULL DEFAULT '',
    snapshot_url            text NOT NULL DEFAULT '',
    external_event_id       text NOT NULL DEFAULT '',
    receipt_no              text NOT NULL DEFAULT '',
    device_signback_status  text NOT NULL DEFAULT 'acked',
    device_signback_payload jsonb NOT NULL DEFAULT '{}'::jsonb,
    user_signback_status    text NOT NULL DEFAULT 'pending' CHECK (user_signback_status IN ('pending', 'confirmed', 'disputed')),
    user_signback_by        integer,
    user_signback_at        timestamptz,
    user_signback_note      text NOT NULL DEFAULT '',
    signback_seal           text NOT NULL DEFAULT '',
    external_sync_status    text NOT NULL DEFAULT 'pending',
    note                    text NOT NULL DEFAULT '',
    created_at              timestamptz NOT NULL DEFAULT now()
);
CREATE UNIQUE INDEX IF NOT EXISTS ta_punches_ext_uniq ON attendance_native.punches (org_num, external_event_id) WHERE external_event_id <> '';
CREATE INDEX IF NOT EXISTS ta_punches_org_date_idx ON attendance_native.punches (org_num, work_date DESC, punched_at DESC);
CREATE INDEX IF NOT EXISTS ta_punches_user_date_idx ON attendance_native.punches (org_num, user_id, work_date, punched_at);

CREATE TABLE IF NOT EXISTS attendance_native.away_events (
    id               bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num          integer NOT NULL,
    user_id          integer NOT NULL REFERENCES vorn_common.think_admin (id) ON DELETE CASCADE,
    work_date        text NOT NULL,
    out_punch_id     bigint NOT NULL REFERENCES attendance_native.punches (id) ON DELETE CASCADE,
    in_punch_id      bigint REFERENCES attendance_native.punches (id) ON DELETE SET NULL,
    out_at           timestamptz NOT NULL,
    return_at        timestamptz,
    out_device_name  text NOT NULL DEFAULT '',
    in_device_name   text NOT NULL DEFAULT '',
    duration_minutes integer NOT NULL DEFAULT 0,
    status           text NOT NULL DEFAULT 'ongoing' CHECK (status IN ('ongoing', 'returned', 'abnormal', 'exempted')),
    is_abnormal      boolean NOT NULL DEFAULT false,
    exempt_reason    text NOT NULL DEFAULT '',
    notified_at      timestamptz,
    updated_at       timestamptz NOT NULL DEFAULT now(),
    UNIQUE (org_num, out_punch_id)
);
CREATE INDEX IF NOT EXISTS ta_away_events_org_date_idx ON attendance_native.away_events (org_num, work_date DESC, user_id);
CREATE INDEX IF NOT EXISTS ta_away_events_ongoing_idx ON attendance_native.away_events (org_num, status) WHERE return_at IS NULL;

CREATE TABLE IF NOT EXISTS attendance_native.daily_records (
    id                   bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num              integer NOT NULL,
    user_id              integer NOT NULL REFERENCES vorn_common.think_admin (id) ON DELETE CASCADE,
    work_date            text NOT NULL,
    shift_id             bigint REFERENCES attendance_native.shifts (id) ON DELETE SET NULL,
    shift_name           text NOT NULL DEFAULT '',
    first_in_at          timestamptz,
    last_out_at          timestamptz,
    first_in_source      text NOT NULL DEFAULT '',
    last_out_source      text NOT NULL DEFAULT '',
    punch_count          integer NOT NULL DEFAULT 0,
    work_minutes         integer NOT NULL DEFAULT 0,
    late_minutes         integer NOT NULL DEFAULT 0,
    early_leave_minutes  integer NOT NULL DEFAULT 0,
    overtime_minutes     integer NOT NULL DEFAULT 0,
    status               text NOT NULL DEFAULT 'normal' CHECK (status IN ('normal', 'late', 'early_leave', 'late_and_early', 'missing_punch', 'absent', 'leave', 'trip', 'rest', 'overtime')),
    signback_status      text NOT NULL DEFAULT 'pending' CHECK (signback_status IN ('pending', 'confirmed', 'disputed')),
    signback_by          integer,
    signback_at          timestamptz,
    signback_note        text NOT NULL DEFAULT '',
    signback_seal        text NOT NULL DEFAULT '',
    external_sync_status text NOT NULL DEFAULT 'pending',
    recomputed_at        timestamptz NOT NULL DEFAULT now(),
    UNIQUE (org_num, user_id, work_date)
);
CREATE INDEX IF NOT EXISTS ta_daily_org_date_idx ON attendance_native.daily_records (org_num, work_date DESC, user_id);
ALTER TABLE attendance_native.daily_records ADD COLUMN IF NOT EXISTS result_version integer NOT NULL DEFAULT 1;
ALTER TABLE attendance_native.daily_records ADD COLUMN IF NOT EXISTS signed_version integer NOT NULL DEFAULT 0;
ALTER TABLE attendance_native.daily_records ADD COLUMN IF NOT EXISTS signback_invalidated_at timestamptz;
