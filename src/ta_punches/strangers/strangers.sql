-- Captures of faces that a camera or terminal could not match to an employee (strangers), stored by
-- the legacy camera upload with their pictures in the legacy media store, and reviewed, deleted and
-- expired from the console.
CREATE TABLE IF NOT EXISTS attendance_native.stranger_captures (
    id            bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num       integer NOT NULL,
    legacy_oid    text NOT NULL DEFAULT '',
    uid_raw       text NOT NULL DEFAULT '-1',
    user_name_raw text NOT NULL DEFAULT '',
    device_id     bigint REFERENCES attendance_native.devices (id) ON DELETE SET NULL,
    device_name   text NOT NULL DEFAULT '',
    captured_at   timestamptz NOT NULL DEFAULT now(),
    snapshot_url  text NOT NULL DEFAULT '',
    quality_score real,
    similarity    real,
    feature_type  integer NOT NULL DEFAULT 1,
    extra_json    jsonb NOT NULL DEFAULT '{}'::jsonb,
    created_at    timestamptz NOT NULL DEFAULT now()
);
-- A database that holds the table in an earlier, shorter form gains the columns it lacks.
ALTER TABLE attendance_native.stranger_captures
    ADD COLUMN IF NOT EXISTS legacy_oid text NOT NULL DEFAULT '',
    ADD COLUMN IF NOT EXISTS uid_raw text NOT NULL DEFAULT '-1',
    ADD COLUMN IF NOT EXISTS user_name_raw text NOT NULL DEFAULT '',
    ADD COLUMN IF NOT EXISTS device_id bigint REFERENCES attendance_native.devices (id) ON DELETE SET NULL,
    ADD COLUMN IF NOT EXISTS device_name text NOT NULL DEFAULT '',
    ADD COLUMN IF NOT EXISTS quality_score real,
    ADD COLUMN IF NOT EXISTS similarity real,
    ADD COLUMN IF NOT EXISTS feature_type integer NOT NULL DEFAULT 1,
    ADD COLUMN IF NOT EXISTS extra_json jsonb NOT NULL DEFAULT '{}'::jsonb,
    ADD COLUMN IF NOT EXISTS created_at timestamptz NOT NULL DEFAULT now();
ALTER TABLE attendance_native.stranger_captures
    ADD COLUMN IF NOT EXISTS camera_channel text NOT NULL DEFAULT '',
    ADD COLUMN IF NOT EXISTS media_id bigint REFERENCES attendance_native.legacy_media (id) ON DELETE SET NULL,
    ADD COLUMN IF NOT EXISTS review_status text NOT NULL DEFAULT 'pending',
    ADD COLUMN IF NOT EXISTS resolved_user_id integer,
    ADD COLUMN IF NOT EXISTS backfilled_punch_id bigint REFERENCES attendance_native.punches (id) ON DELETE SET NULL,
    ADD COLUMN IF NOT EXISTS review_note text NOT NULL DEFAULT '',
    ADD COLUMN IF NOT EXISTS reviewed_by integer,
    ADD COLUMN IF NOT EXISTS reviewed_by_name text NOT NULL DEFAULT '',
    ADD COLUMN IF NOT EXISTS reviewed_at timestamptz;

CREATE UNIQUE INDEX IF NOT EXISTS ta_stranger_captures_oid_uniq
    ON attendance_native.stranger_captures (org_num, legacy_oid, uid_raw) WHERE legacy_oid <> '';
CREATE INDEX IF NOT EXISTS ta_stranger_captures_org_time_idx
    ON attendance_native.stranger_captures (org_num, captured_at DESC);
DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint
                    WHERE conrelid = 'attendance_native.stranger_captures'::regclass
                      AND conname = 'ta_stranger_captures_review_status_chk') THEN
        ALTER TABLE attendance_native.stranger_captures ADD CONSTRAINT ta_stranger_captures_review_status_chk
            CHECK (review_status IN ('pending', 'confirmed_employee', 'visitor', 'false_positive', 'ignored'));
    END IF;
END
$$;
CREATE INDEX IF NOT EXISTS ta_stranger_captures_org_status_time_idx
    ON attendance_native.stranger_captures (org_num, review_status, captured_at DESC);
CREATE INDEX IF NOT EXISTS ta_stranger_captures_org_device_time_idx
    ON attendance_native.stranger_captures (org_num, device_id, captured_at DESC);
CREATE INDEX IF NOT EXISTS ta_stranger_captures_media_idx
    ON attendance_native.stranger_captures (org_num, media_id) WHERE media_id IS NOT NULL;
-- Deleting a picture or a punch clears the captures' links to it, a look-up by that column alone:
-- without these, each deleted picture (a purge removes thousands) would scan every capture.
CREATE INDEX IF NOT EXISTS ta_stranger_captures_media_ref_idx
    ON attendance_native.stranger_captures (media_id) WHERE media_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS ta_stranger_captures_punch_ref_idx
    ON attendance_native.stranger_captures (backfilled_punch_id) WHERE backfilled_punch_id IS NOT NULL;
-- The earlier form's time index, which the organisation and time index above replaces.
DROP INDEX IF EXISTS attendance_native.stranger_captures_org_captured_idx;

UPDATE attendance_native.stranger_captures
   SET camera_channel = extra_json->>'camera'
 WHERE camera_channel = '' AND coalesce(extra_json->>'camera', '') <> '';

-- Recognitions of the legacy gateway that could not be matched safely to one employee and one device,
-- kept for review; each recognition (organisation, oid, uid, name and camera) is queued once.
CREATE TABLE IF NOT EXISTS attendance_native.legacy_identify_review_queue (
    id                 bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num            integer NOT NULL,
    reason             text NOT NULL,
    legacy_oid         text NOT NULL DEFAULT '',
    uid_raw            text NOT NULL DEFAULT '',
    user_name_raw      text NOT NULL DEFAULT '',
    camera_raw         text NOT NULL DEFAULT '',
    device_id_raw      text NOT NULL DEFAULT '',
    identified_at      timestamptz NOT NULL DEFAULT now(),
    snapshot_url       text NOT NULL DEFAULT '',
    quality_score      real,
    similarity         real,
    feature_type       integer NOT NULL DEFAULT 1,
    suggested_user_id  integer,
    resolved_user_id   integer,
    resolved_device_id bigint,
    status             text NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'resolved', 'ignored')),
    extra_json         jsonb NOT NULL DEFAULT '{}'::jsonb,
    created_at         timestamptz NOT NULL DEFAULT now(),
    resolved_at        timestamptz
);
CREATE UNIQUE INDEX IF NOT EXISTS ta_legacy_review_queue_oid_uniq
    ON attendance_native.legacy_identify_review_queue (org_num, legacy_oid, uid_raw, user_name_raw, camera_raw)
    WHERE legacy_oid <> '';
CREATE INDEX IF NOT EXISTS ta_legacy_review_queue_org_status_idx
    ON attendance_native.legacy_identify_review_queue (org_num, status, id DESC);
