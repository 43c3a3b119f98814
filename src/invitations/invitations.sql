-- Invitation links: each lets a new member create an account in one department with one role.
-- Only the SHA-256 of a link's token is kept.
CREATE TABLE IF NOT EXISTS ruvodev_native.org_invitations (
    id               bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num          integer NOT NULL,
    token_hash       text NOT NULL UNIQUE,
    token_preview    text NOT NULL DEFAULT '',
    status           text NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'accepted', 'revoked')),
    department_id    integer NOT NULL,
    role_id          integer NOT NULL,
    target_username  text NOT NULL DEFAULT '',
    target_real_name text NOT NULL DEFAULT '',
    note             text NOT NULL DEFAULT '',
    max_uses         integer NOT NULL DEFAULT 1 CHECK (max_uses >= 1 AND max_uses <= 100),
    used_count       integer NOT NULL DEFAULT 0 CHECK (used_count >= 0),
    expires_at       timestamptz NOT NULL,
    created_by       integer NOT NULL,
    created_at       timestamptz NOT NULL DEFAULT now(),
    accepted_user_id integer,
    accepted_at      timestamptz,
    revoked_by       integer,
    revoked_at       timestamptz
);
CREATE INDEX IF NOT EXISTS org_invitations_org_idx ON ruvodev_native.org_invitations (org_num, created_at DESC);
