-- Face recognition events of the terminals. This system only reads them (the console's event list and
-- the audit centre's diagnostics); the factory initialisation empties the table.
CREATE TABLE IF NOT EXISTS ruvodev_native.face_recognition_events (
    id                bigserial PRIMARY KEY,
    event_uuid        text NOT NULL,
    org_num           integer NOT NULL,
    device_id         integer NOT NULL,
    room_id           integer NOT NULL,
    matched_user_id   integer,
    entry_id          integer,
    model_id          text NOT NULL DEFAULT '',
    outcome           text NOT NULL
                      CHECK (outcome IN ('signed_in', 'already_signed', 'choose_ruvodev', 'door_only', 'not_invited',
                                         'rejected_threshold', 'spoof_rejected')),
    similarity        real,
    margin            real,
    liveness_score    real,
    client_latency_ms integer,
    created_at        timestamptz NOT NULL DEFAULT now(),
    UNIQUE (org_num, device_id, event_uuid)
);
CREATE INDEX IF NOT EXISTS face_recognition_events_org_created_idx
    ON ruvodev_native.face_recognition_events (org_num, created_at DESC);
