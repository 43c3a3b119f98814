-- Delivery queues that the operations status counts and the queue retry resets. No feature of this
-- system fills them; they hold the rows of earlier installations and restored backups.
CREATE TABLE IF NOT EXISTS ruvodev_native.wecom_callback_jobs (
    id          bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org         integer NOT NULL,
    remote_room integer NOT NULL DEFAULT 0,
    event_kind  text NOT NULL DEFAULT 'book_ruvodev_room'
                CHECK (event_kind IN ('book_ruvodev_room', 'cancel_ruvodev_room')),
    payload     text NOT NULL DEFAULT '',
    state       text NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'processing', 'synced', 'ignored')),
    attempts    integer NOT NULL DEFAULT 0,
    received_at timestamptz NOT NULL DEFAULT now(),
    ready_at    timestamptz NOT NULL DEFAULT now(),
    lease       text,
    lease_until timestamptz,
    error       text
);
CREATE INDEX IF NOT EXISTS wecom_callback_jobs_org_state_idx ON ruvodev_native.wecom_callback_jobs (org, state);

CREATE TABLE IF NOT EXISTS ruvodev_native.dingtalk_audit_deliveries (
    id         bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org        integer NOT NULL,
    entry_id   integer NOT NULL DEFAULT 0,
    state      text NOT NULL DEFAULT 'pending'
               CHECK (state IN ('pending', 'sending', 'delivered', 'rejected', 'unknown', 'obsolete')),
    attempts   integer NOT NULL DEFAULT 0,
    next_at    timestamptz NOT NULL DEFAULT now(),
    last_error text NOT NULL DEFAULT '',
    created_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS dingtalk_audit_deliveries_org_state_idx ON ruvodev_native.dingtalk_audit_deliveries (org, state);

-- One row per notification that is also sent as an SMS reminder; its organisation is the
-- notification's.
CREATE TABLE IF NOT EXISTS ruvodev_native.sms_reminder_deliveries (
    notification_id bigint PRIMARY KEY,
    state           text NOT NULL DEFAULT 'pending'
                    CHECK (state IN ('pending', 'sending', 'delivered', 'rejected', 'unknown', 'skipped')),
    attempts        integer NOT NULL DEFAULT 0,
    next_at         timestamptz NOT NULL DEFAULT now(),
    last_error      text NOT NULL DEFAULT '',
    updated_at      timestamptz NOT NULL DEFAULT now()
);
