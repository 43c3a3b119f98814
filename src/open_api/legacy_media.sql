-- Images kept by the legacy interface (identify snapshots, material uploads), one row each, as Base64.
CREATE TABLE IF NOT EXISTS attendance_native.legacy_media (
    id          bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num     integer NOT NULL,
    filename    text NOT NULL DEFAULT '',
    mime_type   text NOT NULL DEFAULT 'image/jpeg',
    sha256      text NOT NULL DEFAULT '',
    file_size   integer NOT NULL DEFAULT 0,
    data_base64 text NOT NULL DEFAULT '',
    created_at  timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS ta_legacy_media_org_idx ON attendance_native.legacy_media (org_num, id DESC);
