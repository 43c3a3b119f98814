-- The snapshots by which a roster change of many cells is undone as one unit: the roster rows the
-- change replaced and the cells it wrote, both as JSON lists. The newest 20 of an organisation are
-- kept; the undo marks a snapshot once.
CREATE TABLE IF NOT EXISTS attendance_native.schedule_batch_snapshots (
    id                 bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num            integer NOT NULL,
    actor_id           integer NOT NULL DEFAULT 0,
    summary            text NOT NULL DEFAULT '',
    from_date          text NOT NULL,
    to_date            text NOT NULL,
    affected_cells     integer NOT NULL DEFAULT 0,
    previous_rows_json jsonb NOT NULL DEFAULT '[]'::jsonb,
    applied_keys_json  jsonb NOT NULL DEFAULT '[]'::jsonb,
    undone_at          timestamptz,
    created_at         timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS ta_schedule_batch_snap_org_idx ON attendance_native.schedule_batch_snapshots (org_num, id DESC);
