-- Stand-ins for tables and columns that belong to areas not built yet, with the columns that the
-- operations status, the retention sweep and the directory views read. This part runs after every
-- area's own part, so an area that defines one of these tables itself (CREATE TABLE IF NOT EXISTS,
-- earlier in the script) makes the stand-in here a no-op; the stand-in goes once its area exists.

-- Bookings' own details (the booking system): the inbox shows a booking's custom location.
CREATE TABLE IF NOT EXISTS ruvodev_native.booking_extensions (
    entry_id        integer PRIMARY KEY,
    custom_location text
);

-- Received platform events (webhooks in and out).
CREATE TABLE IF NOT EXISTS ruvodev_native.platform_webhook_events (
    id            bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num       integer NOT NULL,
    platform      text NOT NULL,
    event_key     text NOT NULL,
    event_type    text NOT NULL,
    resource_type text NOT NULL DEFAULT 'booking',
    resource_key  text NOT NULL DEFAULT '',
    payload_json  text NOT NULL DEFAULT '{}',
    state         text NOT NULL DEFAULT 'pending'
                  CHECK (state IN ('pending', 'processing', 'done', 'ignored', 'failed')),
    attempts      integer NOT NULL DEFAULT 0,
    received_at   timestamptz NOT NULL DEFAULT now(),
    ready_at      timestamptz NOT NULL DEFAULT now(),
    lease         text,
    lease_until   timestamptz,
    processed_at  timestamptz,
    error         text,
    UNIQUE (org_num, platform, event_key)
);

-- Outbound calendar pushes of bookings (platform sync).
CREATE TABLE IF NOT EXISTS ruvodev_native.platform_outbound_schedules (
    org_num                integer NOT NULL,
    entry_id               integer NOT NULL,
    platform               text NOT NULL,
    remote_calendar_id     text NOT NULL DEFAULT '',
    remote_event_id        text NOT NULL DEFAULT '',
    remote_room_booking_id text NOT NULL DEFAULT '',
    organizer_ext_id       text NOT NULL DEFAULT '',
    payload_hash           text NOT NULL DEFAULT '',
    desired_action         text NOT NULL DEFAULT 'upsert',
    state                  text NOT NULL DEFAULT 'pending'
                           CHECK (state IN ('pending', 'processing', 'synced', 'cancelled', 'skipped', 'failed')),
    attempts               integer NOT NULL DEFAULT 0,
    ready_at               timestamptz NOT NULL DEFAULT now(),
    last_error             text NOT NULL DEFAULT '',
    updated_at             timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (org_num, entry_id, platform)
);

-- Platform sync runs (platform sync engine).
CREATE TABLE IF NOT EXISTS ruvodev_native.platform_sync_logs (
    id           bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num      integer NOT NULL,
    platform     text NOT NULL,
    trigger_mode text NOT NULL DEFAULT 'manual',
    status       text NOT NULL DEFAULT 'ok',
    message      text NOT NULL DEFAULT '',
    created_at   timestamptz NOT NULL DEFAULT now()
);
