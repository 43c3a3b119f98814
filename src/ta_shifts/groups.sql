-- Attendance groups: employees bound by user id or department to working weekdays, a default shift,
-- the punch channels and terminals they may use, and the sign-back and absence settings. A group with
-- neither users nor departments covers everybody of its organisation.
CREATE TABLE IF NOT EXISTS attendance_native.attendance_groups (
    id                 bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num            integer NOT NULL,
    name               text NOT NULL,
    group_type         text NOT NULL DEFAULT 'fixed' CHECK (group_type IN ('fixed', 'roster', 'free')),
    default_shift_id   bigint REFERENCES attendance_native.shifts (id) ON DELETE SET NULL,
    workdays           integer[] NOT NULL DEFAULT ARRAY[1, 2, 3, 4, 5],
    department_ids     integer[] NOT NULL DEFAULT '{}',
    user_ids           integer[] NOT NULL DEFAULT '{}',
    device_ids         bigint[] NOT NULL DEFAULT '{}',
    allow_web_punch    boolean NOT NULL DEFAULT true,
    allow_mobile_punch boolean NOT NULL DEFAULT true,
    allow_field_punch  boolean NOT NULL DEFAULT true,
    require_signback   boolean NOT NULL DEFAULT false,
    skip_holidays      boolean NOT NULL DEFAULT true,
    timezone           text NOT NULL DEFAULT 'Asia/Shanghai',
    geo_locations      jsonb NOT NULL DEFAULT '[]'::jsonb,
    enabled            boolean NOT NULL DEFAULT true,
    created_at         timestamptz NOT NULL DEFAULT now(),
    updated_at         timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS ta_groups_org_idx ON attendance_native.attendance_groups (org_num, enabled, id);
ALTER TABLE attendance_native.attendance_groups ADD COLUMN IF NOT EXISTS extra_json jsonb NOT NULL DEFAULT '{}'::jsonb;
ALTER TABLE attendance_native.attendance_groups ADD COLUMN IF NOT EXISTS signback_mode text NOT NULL DEFAULT 'daily';
ALTER TABLE attendance_native.attendance_groups ADD COLUMN IF NOT EXISTS absent_review_mode text NOT NULL DEFAULT 'auto';
