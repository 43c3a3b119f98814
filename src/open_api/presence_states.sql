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

-- Every accepted presence event reported through the open interface (one row per event). A sender's
-- own event id makes a repeated report a replay of the stored one.
CREATE TABLE IF NOT EXISTS attendance_native.presence_events (
    id                bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num           integer NOT NULL,
    user_id           integer NOT NULL REFERENCES vorn_common.think_admin (id) ON DELETE CASCADE,
    work_date         text NOT NULL,
    event_type        text NOT NULL
                      CHECK (event_type IN ('on_duty', 'off_duty', 'present', 'away_start', 'away_end', 'enter', 'exit')),
    occurred_at       timestamptz NOT NULL DEFAULT now(),
    source_type       text NOT NULL DEFAULT 'open_api',
    device_id         bigint REFERENCES attendance_native.devices (id) ON DELETE SET NULL,
    device_code       text NOT NULL DEFAULT '',
    device_name       text NOT NULL DEFAULT '',
    zone              text NOT NULL DEFAULT '',
    verify_mode       text NOT NULL DEFAULT 'face',
    confidence        real,
    snapshot_url      text NOT NULL DEFAULT '',
    external_event_id text NOT NULL DEFAULT '',
    away_event_id     bigint REFERENCES attendance_native.away_events (id) ON DELETE SET NULL,
    note              text NOT NULL DEFAULT '',
    extra_json        jsonb NOT NULL DEFAULT '{}'::jsonb,
    created_at        timestamptz NOT NULL DEFAULT now()
);
CREATE UNIQUE INDEX IF NOT EXISTS ta_presence_events_ext_uniq
    ON attendance_native.presence_events (org_num, external_event_id) WHERE external_event_id <> '';
CREATE INDEX IF NOT EXISTS ta_presence_events_org_time_idx ON attendance_native.presence_events (org_num, occurred_at DESC);
CREATE INDEX IF NOT EXISTS ta_presence_events_user_date_idx
    ON attendance_native.presence_events (org_num, user_id, work_date, occurred_at DESC);
