-- Later changes to the day engine's tables; each runs again without effect.

-- Day results gained the status 'field' (a day covered by an approved field request). The old check
-- is found by what it allows, not by its name, which older installations chose differently.
DO $$
DECLARE
    old_check text;
BEGIN
    SELECT c.conname INTO old_check
    FROM pg_constraint c
    WHERE c.conrelid = 'attendance_native.daily_records'::regclass
      AND c.contype = 'c'
      AND pg_get_constraintdef(c.oid) LIKE '%missing_punch%'
      AND pg_get_constraintdef(c.oid) NOT LIKE '%''field''%'
    ORDER BY c.oid
    LIMIT 1;
    IF old_check IS NOT NULL THEN
        EXECUTE format('ALTER TABLE attendance_native.daily_records DROP CONSTRAINT %I', old_check);
        ALTER TABLE attendance_native.daily_records ADD CONSTRAINT daily_records_status_check
            CHECK (status IN ('normal', 'late', 'early_leave', 'late_and_early', 'missing_punch', 'absent',
                              'leave', 'trip', 'field', 'rest', 'overtime'));
    END IF;
END
$$;

ALTER TABLE attendance_native.punches ADD COLUMN IF NOT EXISTS extra_json jsonb NOT NULL DEFAULT '{}'::jsonb;

-- An away segment may also come from a presence event, which has no exit punch.
ALTER TABLE attendance_native.away_events ALTER COLUMN out_punch_id DROP NOT NULL;
ALTER TABLE attendance_native.away_events ADD COLUMN IF NOT EXISTS source_type text NOT NULL DEFAULT 'punch_derived';
ALTER TABLE attendance_native.away_events ADD COLUMN IF NOT EXISTS source_event_id text NOT NULL DEFAULT '';
ALTER TABLE attendance_native.away_events ADD COLUMN IF NOT EXISTS zone text NOT NULL DEFAULT '';
ALTER TABLE attendance_native.away_events ADD COLUMN IF NOT EXISTS extra_json jsonb NOT NULL DEFAULT '{}'::jsonb;
CREATE UNIQUE INDEX IF NOT EXISTS ta_away_events_src_uniq ON attendance_native.away_events (org_num, source_event_id) WHERE source_event_id <> '';

-- Unified judgment: net away time, folded exits, presence and settlement, evidence and review.
ALTER TABLE attendance_native.away_events
    ADD COLUMN IF NOT EXISTS net_seconds integer NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS folded_out_count integer NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS latest_out_at timestamptz;
ALTER TABLE attendance_native.daily_records
    ADD COLUMN IF NOT EXISTS away_count integer NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS away_minutes integer NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS away_abnormal_count integer NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS away_abnormal boolean NOT NULL DEFAULT false,
    ADD COLUMN IF NOT EXISTS presence_state text NOT NULL DEFAULT 'unknown',
    ADD COLUMN IF NOT EXISTS settlement_state text NOT NULL DEFAULT 'settled',
    ADD COLUMN IF NOT EXISTS pre_lock_settlement_state text NOT NULL DEFAULT '',
    ADD COLUMN IF NOT EXISTS rule_source text NOT NULL DEFAULT '',
    ADD COLUMN IF NOT EXISTS evidence_json jsonb NOT NULL DEFAULT '{}'::jsonb,
    ADD COLUMN IF NOT EXISTS manual_override boolean NOT NULL DEFAULT false,
    ADD COLUMN IF NOT EXISTS manual_status text NOT NULL DEFAULT '',
    ADD COLUMN IF NOT EXISTS reviewed_by integer,
    ADD COLUMN IF NOT EXISTS reviewed_at timestamptz,
    ADD COLUMN IF NOT EXISTS review_note text NOT NULL DEFAULT '';

-- Manual reviews of day results and recomputes that reopened one. No foreign keys: the history
-- outlives the day record and the account.
CREATE TABLE IF NOT EXISTS attendance_native.daily_review_history (
    id                bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num           integer NOT NULL,
    daily_id          bigint NOT NULL,
    user_id           integer NOT NULL,
    work_date         text NOT NULL,
    result_version    integer NOT NULL DEFAULT 1,
    actor_id          integer NOT NULL DEFAULT 0,
    actor_name        text NOT NULL DEFAULT '',
    action            text NOT NULL,
    from_status       text NOT NULL DEFAULT '',
    to_status         text NOT NULL DEFAULT '',
    note              text NOT NULL DEFAULT '',
    locked_correction boolean NOT NULL DEFAULT false,
    engine_snapshot   jsonb NOT NULL DEFAULT '{}'::jsonb,
    created_at        timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS ta_daily_review_history_idx ON attendance_native.daily_review_history (org_num, user_id, work_date, id DESC);
