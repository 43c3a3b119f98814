-- The holiday calendar: at most one row per organisation and date that departs from the weekly
-- pattern, a day off ('holiday') or a working day ('workday_override').
CREATE TABLE IF NOT EXISTS attendance_native.holidays (
    id         bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num    integer NOT NULL,
    work_date  text NOT NULL,
    name       text NOT NULL,
    kind       text NOT NULL DEFAULT 'holiday' CHECK (kind IN ('holiday', 'workday_override')),
    region     text NOT NULL DEFAULT 'CN',
    created_at timestamptz NOT NULL DEFAULT now(),
    UNIQUE (org_num, work_date)
);
CREATE INDEX IF NOT EXISTS ta_holidays_org_date_idx ON attendance_native.holidays (org_num, work_date);
ALTER TABLE attendance_native.holidays ADD COLUMN IF NOT EXISTS extra_json jsonb NOT NULL DEFAULT '{}'::jsonb;
