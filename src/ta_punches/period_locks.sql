-- Month locks: a row means the organisation's month is closed for settlement.
CREATE TABLE IF NOT EXISTS attendance_native.period_locks (
    org_num        integer NOT NULL,
    year_month     text NOT NULL,
    locked_by      integer NOT NULL DEFAULT 0,
    locked_by_name text NOT NULL DEFAULT '',
    note           text NOT NULL DEFAULT '',
    locked_at      timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (org_num, year_month)
);
