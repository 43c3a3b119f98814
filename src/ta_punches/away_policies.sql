-- One away-monitoring policy per organisation; without a row every field has its default.
CREATE TABLE IF NOT EXISTS attendance_native.away_policies (
    org_num               integer PRIMARY KEY,
    enabled               boolean NOT NULL DEFAULT true,
    threshold_minutes     integer NOT NULL DEFAULT 15,
    min_record_minutes    integer NOT NULL DEFAULT 0,
    exclude_lunch_break   boolean NOT NULL DEFAULT true,
    lunch_start_minute    integer NOT NULL DEFAULT 720,
    lunch_end_minute      integer NOT NULL DEFAULT 810,
    only_during_shift     boolean NOT NULL DEFAULT true,
    exempt_approved_field boolean NOT NULL DEFAULT true,
    notify_dingtalk       boolean NOT NULL DEFAULT false,
    notify_admin_user_ids integer[] NOT NULL DEFAULT '{}',
    updated_at            timestamptz NOT NULL DEFAULT now()
);
ALTER TABLE attendance_native.away_policies ADD COLUMN IF NOT EXISTS bounce_ignore_seconds integer NOT NULL DEFAULT 30;
ALTER TABLE attendance_native.away_policies ADD COLUMN IF NOT EXISTS daily_threshold_minutes integer NOT NULL DEFAULT 0;
ALTER TABLE attendance_native.away_policies ADD COLUMN IF NOT EXISTS deduct_from_work_minutes boolean NOT NULL DEFAULT false;
ALTER TABLE attendance_native.away_policies ADD COLUMN IF NOT EXISTS work_hours_mode text NOT NULL DEFAULT 'span';
