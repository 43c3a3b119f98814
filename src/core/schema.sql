-- The backend's own schemas. The older schemas belong to the installation and must already exist;
-- the script only adapts them, so it stops here when they are missing.
DO $$
DECLARE
    missing text;
BEGIN
    SELECT string_agg(s, ', ') INTO missing
    FROM unnest(ARRAY['vorn_common', 'ruvodev_dingding', 'media']) AS s
    WHERE to_regnamespace(s) IS NULL;
    IF missing IS NOT NULL THEN
        RAISE EXCEPTION 'the older schemas are missing: %', missing;
    END IF;
END
$$;

CREATE SCHEMA IF NOT EXISTS ruvodev_native;
CREATE SCHEMA IF NOT EXISTS attendance_native;
