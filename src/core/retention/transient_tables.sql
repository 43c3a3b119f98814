-- Short-lived rows that no backup keeps and the retention sweep prunes: hand-offs and card reads of
-- room screens, attendance sign-in throttle counters and unfinished signage uploads of earlier
-- installations.
CREATE TABLE IF NOT EXISTS ruvodev_native.lcd_handoffs (
    id         bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num    integer NOT NULL,
    token_hash text NOT NULL DEFAULT '',
    payload    text NOT NULL DEFAULT '',
    created_at timestamptz NOT NULL DEFAULT now(),
    expires_at timestamptz NOT NULL
);
CREATE INDEX IF NOT EXISTS lcd_handoffs_expires_idx ON ruvodev_native.lcd_handoffs (expires_at);

CREATE TABLE IF NOT EXISTS ruvodev_native.lcd_card_reads (
    id         bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num    integer NOT NULL,
    card       text NOT NULL DEFAULT '',
    created_at timestamptz NOT NULL DEFAULT now(),
    expires_at timestamptz NOT NULL
);
CREATE INDEX IF NOT EXISTS lcd_card_reads_expires_idx ON ruvodev_native.lcd_card_reads (expires_at);

CREATE TABLE IF NOT EXISTS ruvodev_native.attendance_attempts (
    name     text PRIMARY KEY,
    attempts integer NOT NULL,
    since    timestamptz NOT NULL
);

CREATE TABLE IF NOT EXISTS ruvodev_native.signage_upload_sessions (
    id         text PRIMARY KEY,
    org_num    integer NOT NULL,
    created_at timestamptz NOT NULL DEFAULT now(),
    updated_at timestamptz NOT NULL DEFAULT now()
);
