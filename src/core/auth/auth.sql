-- Console sessions: only the SHA-256 of each token is kept; a session lives 8 hours from login.
CREATE TABLE IF NOT EXISTS ruvodev_native.sessions (
    key   text PRIMARY KEY,
    uid   integer NOT NULL,
    until timestamptz NOT NULL
);
ALTER TABLE ruvodev_native.sessions ADD COLUMN IF NOT EXISTS impersonator_uid integer;
CREATE INDEX IF NOT EXISTS sessions_uid_idx ON ruvodev_native.sessions (uid);
CREATE INDEX IF NOT EXISTS sessions_until_idx ON ruvodev_native.sessions (until);

-- Login throttling: attempts per key within the current window.
CREATE TABLE IF NOT EXISTS ruvodev_native.login_attempts (
    name     text PRIMARY KEY,
    attempts integer NOT NULL,
    since    timestamptz NOT NULL
);

-- One avatar per user: a PNG or JPEG data URL, or the key of a built-in avatar.
CREATE TABLE IF NOT EXISTS ruvodev_native.user_avatars (
    user_id     integer PRIMARY KEY,
    org_num     integer NOT NULL,
    avatar_data text NOT NULL,
    updated_at  timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS user_avatars_org_idx ON ruvodev_native.user_avatars (org_num, user_id);
