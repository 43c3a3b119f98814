-- Shifts: one organisation's named working windows and the minute values the day engine judges a
-- work day by. The column defaults are the built-in standard day shift "标准白班" (the day engine's
-- StandardDayShift). The capture window and the extra attributes came later, so older tables gain them.
CREATE TABLE IF NOT EXISTS attendance_native.shifts (
    id                          bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num                     integer NOT NULL,
    code                        text NOT NULL,
    name                        text NOT NULL,
    name_en                     text NOT NULL DEFAULT '',
    color_token                 text NOT NULL DEFAULT 'info',
    start_minute                integer NOT NULL DEFAULT 540,
    end_minute                  integer NOT NULL DEFAULT 1080,
    crosses_midnight            boolean NOT NULL DEFAULT false,
    break_minutes               integer NOT NULL DEFAULT 60,
    grace_late_minutes          integer NOT NULL DEFAULT 10,
    grace_early_minutes         integer NOT NULL DEFAULT 5,
    absent_after_minutes        integer NOT NULL DEFAULT 120,
    flexible_minutes            integer NOT NULL DEFAULT 0,
    min_work_minutes            integer NOT NULL DEFAULT 480,
    require_sign_out            boolean NOT NULL DEFAULT true,
    auto_overtime_after_minutes integer NOT NULL DEFAULT 30,
    is_default                  boolean NOT NULL DEFAULT false,
    enabled                     boolean NOT NULL DEFAULT true,
    created_at                  timestamptz NOT NULL DEFAULT now(),
    updated_at                  timestamptz NOT NULL DEFAULT now(),
    UNIQUE (org_num, code)
);
CREATE INDEX IF NOT EXISTS ta_shifts_org_idx ON attendance_native.shifts (org_num, enabled, id);
ALTER TABLE attendance_native.shifts ADD COLUMN IF NOT EXISTS capture_start_minute integer;
ALTER TABLE attendance_native.shifts ADD COLUMN IF NOT EXISTS capture_end_minute integer;
ALTER TABLE attendance_native.shifts ADD COLUMN IF NOT EXISTS extra_json jsonb NOT NULL DEFAULT '{}'::jsonb;
