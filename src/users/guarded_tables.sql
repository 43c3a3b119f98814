-- Tables that other areas own and that the account guards and the department deletion only read:
-- API keys (their acting accounts may not be removed), the attendance records that keep an account
-- from being deleted, and the invitation links that keep a department. Each owner creates its table
-- in full earlier in the script; these statements then change nothing. Until an owner exists they
-- give the readers the columns they test.
CREATE TABLE IF NOT EXISTS ruvodev_native.api_keys (
    id            bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num       integer NOT NULL,
    actor_user_id integer NOT NULL,
    enabled       boolean NOT NULL DEFAULT true,
    expires_at    timestamptz
);
CREATE TABLE IF NOT EXISTS attendance_native.punches (
    id      bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num integer NOT NULL,
    user_id integer NOT NULL
);
CREATE TABLE IF NOT EXISTS attendance_native.daily_records (
    id      bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num integer NOT NULL,
    user_id integer NOT NULL
);
CREATE TABLE IF NOT EXISTS attendance_native.requests (
    id      bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num integer NOT NULL,
    user_id integer NOT NULL,
    status  text NOT NULL DEFAULT 'pending'
);
CREATE TABLE IF NOT EXISTS attendance_native.away_events (
    id      bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num integer NOT NULL,
    user_id integer NOT NULL
);
CREATE TABLE IF NOT EXISTS ruvodev_native.org_invitations (
    id            bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num       integer NOT NULL,
    status        text NOT NULL DEFAULT 'pending',
    department_id integer NOT NULL,
    role_id       integer NOT NULL,
    max_uses      integer NOT NULL DEFAULT 1,
    used_count    integer NOT NULL DEFAULT 0,
    expires_at    timestamptz NOT NULL
);
