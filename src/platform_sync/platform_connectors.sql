-- One connector per organisation and outside platform: credentials (secrets sealed), sync switches,
-- callback credentials, further settings in extra_config, and the state of the last sync and callback.
-- The table began with the first seventeen columns and four platforms; later columns are added to
-- older tables with their defaults, and the platform checks are widened in place.
CREATE TABLE IF NOT EXISTS ruvodev_native.platform_connectors (
    org_num            integer NOT NULL,
    platform           text NOT NULL CHECK (platform IN ('wecom', 'dingtalk', 'feishu', 'outlook')),
    enabled            boolean NOT NULL DEFAULT false,
    sync_departments   boolean NOT NULL DEFAULT true,
    sync_users         boolean NOT NULL DEFAULT true,
    sync_rooms         boolean NOT NULL DEFAULT true,
    sync_bookings      boolean NOT NULL DEFAULT false,
    tenant_id          text NOT NULL DEFAULT '',
    app_id             text NOT NULL DEFAULT '',
    app_secret         text NOT NULL DEFAULT '',
    extra_config       text NOT NULL DEFAULT '{}',
    auto_interval_mins integer NOT NULL DEFAULT 0 CHECK (auto_interval_mins BETWEEN 0 AND 1440),
    last_sync_at       timestamptz,
    last_sync_status   text NOT NULL DEFAULT 'idle' CHECK (last_sync_status IN ('idle', 'ok', 'partial', 'error')),
    last_sync_summary  text NOT NULL DEFAULT '',
    last_error         text NOT NULL DEFAULT '',
    updated_at         timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (org_num, platform)
);

ALTER TABLE ruvodev_native.platform_connectors ADD COLUMN IF NOT EXISTS push_enabled boolean NOT NULL DEFAULT false;
ALTER TABLE ruvodev_native.platform_connectors ADD COLUMN IF NOT EXISTS webhook_token text NOT NULL DEFAULT '';
ALTER TABLE ruvodev_native.platform_connectors ADD COLUMN IF NOT EXISTS webhook_aes_key text NOT NULL DEFAULT '';
ALTER TABLE ruvodev_native.platform_connectors ADD COLUMN IF NOT EXISTS conflict_policy text NOT NULL DEFAULT 'local_wins';
ALTER TABLE ruvodev_native.platform_connectors ADD COLUMN IF NOT EXISTS sync_horizon_days integer NOT NULL DEFAULT 14;
ALTER TABLE ruvodev_native.platform_connectors ADD COLUMN IF NOT EXISTS cloud_region text NOT NULL DEFAULT 'default';
ALTER TABLE ruvodev_native.platform_connectors ADD COLUMN IF NOT EXISTS is_primary boolean NOT NULL DEFAULT false;
ALTER TABLE ruvodev_native.platform_connectors ADD COLUMN IF NOT EXISTS last_push_at timestamptz;
ALTER TABLE ruvodev_native.platform_connectors ADD COLUMN IF NOT EXISTS push_status text NOT NULL DEFAULT 'idle';
ALTER TABLE ruvodev_native.platform_connectors ADD COLUMN IF NOT EXISTS default_area_id integer;
ALTER TABLE ruvodev_native.platform_connectors ADD COLUMN IF NOT EXISTS new_room_grant_mode text NOT NULL DEFAULT 'none';
ALTER TABLE ruvodev_native.platform_connectors ADD COLUMN IF NOT EXISTS default_department_ids integer[] NOT NULL DEFAULT '{}';

ALTER TABLE ruvodev_native.platform_connectors ADD COLUMN IF NOT EXISTS sync_outbound_calendar boolean NOT NULL DEFAULT false;
ALTER TABLE ruvodev_native.platform_connectors ADD COLUMN IF NOT EXISTS sync_outbound_room_booking boolean NOT NULL DEFAULT false;
ALTER TABLE ruvodev_native.platform_connectors ADD COLUMN IF NOT EXISTS sync_outbound_rooms boolean NOT NULL DEFAULT false;

-- A connector counts as added by its organisation when it was ever used: WeCom was there from the
-- start, and any connector that is on or holds credentials.
ALTER TABLE ruvodev_native.platform_connectors ADD COLUMN IF NOT EXISTS installed boolean NOT NULL DEFAULT false;
UPDATE ruvodev_native.platform_connectors
   SET installed = true
 WHERE NOT installed
   AND (platform = 'wecom' OR enabled
        OR btrim(coalesce(app_id, '')) <> '' OR btrim(coalesce(tenant_id, '')) <> ''
        OR btrim(coalesce(app_secret, '')) <> '');

-- Every table keyed by a platform admits the twelve platform ids (the API keys also "custom"): an older
-- check that does not know the latest id is replaced. Tables that do not exist yet are passed over; a
-- second run finds no older check and changes nothing.
DO $$
DECLARE
    platforms constant text := '''wecom'', ''dingtalk'', ''feishu'', ''outlook'', ''exchange'', ''google'', '
                               '''teams'', ''zoom'', ''tencent_ruvodev'', ''slack'', ''caldav'', ''open_webhook''';
    tables constant text[] := ARRAY['platform_connectors', 'platform_sync_logs', 'platform_room_map',
                                    'platform_booking_map', 'platform_sync_cursors', 'platform_webhook_events',
                                    'platform_outbound_schedules', 'api_keys'];
    t text;
    rel regclass;
    old_check text;
BEGIN
    FOREACH t IN ARRAY tables LOOP
        rel := to_regclass('ruvodev_native.' || t);
        CONTINUE WHEN rel IS NULL;
        SELECT c.conname INTO old_check
          FROM pg_constraint c
         WHERE c.conrelid = rel AND c.contype = 'c'
           AND pg_get_constraintdef(c.oid) LIKE '%platform%'
           AND pg_get_constraintdef(c.oid) NOT LIKE '%tencent_ruvodev%'
         LIMIT 1;
        CONTINUE WHEN old_check IS NULL;
        EXECUTE format('ALTER TABLE ruvodev_native.%I DROP CONSTRAINT %I', t, old_check);
        EXECUTE format('ALTER TABLE ruvodev_native.%I ADD CONSTRAINT %I CHECK (platform IN (%s))', t,
                       t || '_platform_check',
                       platforms || CASE WHEN t = 'api_keys' THEN ', ''custom''' ELSE '' END);
    END LOOP;
END
$$;
