-- The log of rule changes: one row per change of a group's settings, the away policy or a whole rule
-- bundle, with the rule as it was and as it became, who changed it and when. Rollback restores from the
-- `before_json` of a row. Older tables gain the effective date, and a kind check written before bundles
-- existed is replaced by one that admits them.
CREATE TABLE IF NOT EXISTS attendance_native.rule_revisions (
    id              bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num         integer NOT NULL,
    scope_kind      text NOT NULL CHECK (scope_kind IN ('shift', 'group', 'away_policy', 'bundle')),
    target_id       bigint NOT NULL DEFAULT 0,
    version_no      integer NOT NULL DEFAULT 1,
    effective_date  text NOT NULL DEFAULT '',
    summary         text NOT NULL DEFAULT '',
    before_json     jsonb NOT NULL DEFAULT '{}'::jsonb,
    after_json      jsonb NOT NULL DEFAULT '{}'::jsonb,
    created_by      integer NOT NULL DEFAULT 0,
    created_by_name text NOT NULL DEFAULT '',
    created_at      timestamptz NOT NULL DEFAULT now()
);
ALTER TABLE attendance_native.rule_revisions ADD COLUMN IF NOT EXISTS effective_date text NOT NULL DEFAULT '';
DO $$
DECLARE
    old_check text;
BEGIN
    SELECT conname INTO old_check
    FROM pg_constraint
    WHERE conrelid = 'attendance_native.rule_revisions'::regclass AND contype = 'c'
      AND pg_get_constraintdef(oid) LIKE '%away_policy%' AND pg_get_constraintdef(oid) NOT LIKE '%bundle%'
    LIMIT 1;
    IF old_check IS NOT NULL THEN
        EXECUTE format('ALTER TABLE attendance_native.rule_revisions DROP CONSTRAINT %I', old_check);
        ALTER TABLE attendance_native.rule_revisions ADD CONSTRAINT rule_revisions_scope_kind_check
            CHECK (scope_kind IN ('shift', 'group', 'away_policy', 'bundle'));
    END IF;
END
$$;
CREATE INDEX IF NOT EXISTS ta_rule_revisions_org_idx ON attendance_native.rule_revisions (org_num, id DESC);
