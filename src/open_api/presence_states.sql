-- The one current presence state per employee, moved by presence events and by punches; the newest
-- event wins.
CREATE TABLE IF NOT EXISTS attendance_native.presence_states (
    org_num              integer NOT NULL,
    user_id              integer NOT NULL REFERENCES vorn_common.think_admin (id) ON DELETE CASCADE,
    state                text NOT NULL DEFAULT 'unknown' CHECK (state IN ('on_duty', 'away', 'off_duty', 'leave', 'unknown')),
    work_date            text NOT NULL DEFAULT '',
    state_since          timestamptz NOT NULL DEFAULT now(),
    last_seen_at         timestamptz NOT NULL DEFAULT now(),
    zone                 text NOT NULL DEFAULT '',
    device_code          text NOT NULL DEFAULT '',
    device_name          text NOT NULL DEFAULT '',
    verify_mode          text NOT NULL DEFAULT '',
    confidence           real,
    last_event_type      text NOT NULL DEFAULT '',
    last_event_id        bigint,
    active_away_event_id bigint REFERENCES attendance_native.away_events (id) ON DELETE SET NULL,
    extra_json           jsonb NOT NULL DEFAULT '{}'::jsonb,
    updated_at           timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (org_num, user_id)
);
CREATE INDEX IF NOT EXISTS ta_presence_states_org_state_idx ON attendance_native.presence_states (org_num, state, updated_at DESC);
