-- Attendance requests of employees (leave, overtime, make-up, business trip, field work). Filed and
-- reviewed by the reports area; the day engine reads the approved ones.
CREATE TABLE IF NOT EXISTS attendance_native.requests (
    id              bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num         integer NOT NULL,
    user_id         integer NOT NULL REFERENCES vorn_common.think_admin (id) ON DELETE CASCADE,
    request_type    text NOT NULL CHECK (request_type IN ('leave', 'overtime', 'makeup', 'trip', 'field')),
    sub_type        text NOT NULL DEFAULT '',
    start_at        timestamptz NOT NULL,
    end_at          timestamptz NOT NULL,
    work_date       text NOT NULL,
    duration_hours  real NOT NULL DEFAULT 0,
    reason          text NOT NULL DEFAULT '',
    status          text NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'approved', 'rejected', 'cancelled')),
    reviewer_id     integer,
    reviewed_at     timestamptz,
    review_note     text NOT NULL DEFAULT '',
    external_source text NOT NULL DEFAULT 'local',
    external_ref_id text NOT NULL DEFAULT '',
    created_at      timestamptz NOT NULL DEFAULT now(),
    updated_at      timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS ta_requests_org_status_idx ON attendance_native.requests (org_num, status, id DESC);
ALTER TABLE attendance_native.requests ADD COLUMN IF NOT EXISTS template_label text NOT NULL DEFAULT '';
ALTER TABLE attendance_native.requests ADD COLUMN IF NOT EXISTS process_code text NOT NULL DEFAULT '';
ALTER TABLE attendance_native.requests ADD COLUMN IF NOT EXISTS extra_json jsonb NOT NULL DEFAULT '{}'::jsonb;
CREATE UNIQUE INDEX IF NOT EXISTS ta_requests_ext_uniq ON attendance_native.requests (org_num, external_source, external_ref_id) WHERE external_ref_id <> '';
