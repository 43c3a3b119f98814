-- The roster: at most one cell per organisation, employee and date, naming the shift of that day or
-- marking a rest day, optionally with a custom working window (a NULL custom column keeps the shift's
-- value).
CREATE TABLE IF NOT EXISTS attendance_native.schedules (
    id          bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num     integer NOT NULL,
    user_id     integer NOT NULL REFERENCES vorn_common.think_admin (id) ON DELETE CASCADE,
    work_date   text NOT NULL,
    shift_id    bigint REFERENCES attendance_native.shifts (id) ON DELETE SET NULL,
    is_rest_day boolean NOT NULL DEFAULT false,
    source      text NOT NULL DEFAULT 'manual',
    note        text NOT NULL DEFAULT '',
    updated_by  integer NOT NULL DEFAULT 0,
    updated_at  timestamptz NOT NULL DEFAULT now(),
    UNIQUE (org_num, user_id, work_date)
);
CREATE INDEX IF NOT EXISTS ta_schedules_org_date_idx ON attendance_native.schedules (org_num, work_date, user_id);
CREATE INDEX IF NOT EXISTS ta_schedules_user_date_idx ON attendance_native.schedules (org_num, user_id, work_date);
ALTER TABLE attendance_native.schedules ADD COLUMN IF NOT EXISTS custom_start_minute integer;
ALTER TABLE attendance_native.schedules ADD COLUMN IF NOT EXISTS custom_end_minute integer;
ALTER TABLE attendance_native.schedules ADD COLUMN IF NOT EXISTS custom_flexible_minutes integer;
ALTER TABLE attendance_native.schedules ADD COLUMN IF NOT EXISTS custom_crosses_midnight boolean;
ALTER TABLE attendance_native.schedules ADD COLUMN IF NOT EXISTS extra_json jsonb NOT NULL DEFAULT '{}'::jsonb;
