-- The audit trail of administrative changes; rows are appended by the audit writer and never updated.
CREATE TABLE IF NOT EXISTS ruvodev_native.audit (
    id          bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org         integer NOT NULL,
    actor       integer NOT NULL,
    action      text NOT NULL,
    resource_id bigint NOT NULL,
    changed_at  timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS audit_booking_review ON ruvodev_native.audit (org, resource_id, id DESC)
    WHERE action IN ('booking.approve', 'booking.reject');

CREATE INDEX IF NOT EXISTS audit_org_resource_action_idx ON ruvodev_native.audit (org, resource_id, action, id DESC);

-- Category, severity and request facts. Rows stored before these columns existed get their category
-- and severity from the two functions below; new rows take them from the writer, which never stores
-- an empty category, so the back-fill touches only old rows and does nothing on later starts.
ALTER TABLE ruvodev_native.audit ADD COLUMN IF NOT EXISTS severity text NOT NULL DEFAULT 'info';
ALTER TABLE ruvodev_native.audit ADD COLUMN IF NOT EXISTS status text NOT NULL DEFAULT 'ok';
ALTER TABLE ruvodev_native.audit ADD COLUMN IF NOT EXISTS category text NOT NULL DEFAULT '';
ALTER TABLE ruvodev_native.audit ADD COLUMN IF NOT EXISTS detail text NOT NULL DEFAULT '';
ALTER TABLE ruvodev_native.audit ADD COLUMN IF NOT EXISTS client_ip text NOT NULL DEFAULT '';
ALTER TABLE ruvodev_native.audit ADD COLUMN IF NOT EXISTS request_id text NOT NULL DEFAULT '';

CREATE OR REPLACE FUNCTION ruvodev_native.audit_category(act text) RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
    SELECT CASE
        WHEN act LIKE 'booking.%' OR act LIKE 'decision.%' OR act LIKE 'materials.%'
          OR act LIKE 'service_request.%' OR act LIKE 'service_order.%' OR act LIKE 'services.%'
          OR act LIKE 'executive.%' OR act LIKE 'transcripts.%' OR act LIKE 'notification.%' THEN 'booking'
        WHEN act LIKE 'attendance.%' THEN 'attendance'
        WHEN act LIKE 'rooms.%' OR act LIKE 'areas.%' OR act LIKE 'room_types.%'
          OR act IN ('settings.room_equipments.create', 'settings.room_equipments.update',
                     'settings.room_equipments.delete', 'settings.room_assets') THEN 'space'
        WHEN act LIKE 'devices.%' OR act LIKE 'lcd.%' OR act LIKE 'lcd_terminal.%' OR act LIKE 'lcd_program.%'
          OR act LIKE 'lcd_asset.%' OR act LIKE 'displays.%' OR act LIKE 'lobby_screens.%' OR act LIKE 'ink.%'
          OR act LIKE 'ink_delivery.%' OR act LIKE 'ink_test.%' OR act LIKE 'templates.%' OR act LIKE 'media_%'
          OR act LIKE 'signage_%' OR act LIKE 'packages.%' THEN 'device'
        WHEN act LIKE 'users.%' OR act LIKE 'departments.%' OR act LIKE 'roles.%'
          OR act LIKE 'personnel_presets.%' OR act LIKE 'account.%' THEN 'org'
        WHEN act LIKE 'integrations.%' OR act LIKE 'wecom.%' OR act LIKE 'platform_sync.%' THEN 'integration'
        ELSE 'system'
    END
$$;

CREATE OR REPLACE FUNCTION ruvodev_native.audit_severity(act text) RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
    SELECT CASE
        WHEN act LIKE '%.delete%' OR act LIKE '%.remove%' OR act LIKE '%.disable%' OR act LIKE '%.revoke%'
          OR act LIKE '%.reject%' OR act LIKE '%.clear%' OR act LIKE '%.cancel%' OR act LIKE '%auto_release%'
          OR act LIKE '%reset_password%' OR act LIKE 'account.password' OR act LIKE 'ops.%'
          OR act LIKE 'integrations.%'
          OR act IN ('settings.modules', 'settings.booking', 'roles.update', 'users.role', 'lcd.door_dispatch',
                     'lcd.door_whitelist_face', 'lcd_terminal.trigger_ota') THEN 'warn'
        ELSE 'info'
    END
$$;

UPDATE ruvodev_native.audit
   SET category = ruvodev_native.audit_category(action),
       severity = ruvodev_native.audit_severity(action)
 WHERE category = '';

CREATE INDEX IF NOT EXISTS audit_org_changed_idx ON ruvodev_native.audit (org, changed_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS audit_org_category_changed_idx
    ON ruvodev_native.audit (org, category, changed_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS audit_org_action_changed_idx ON ruvodev_native.audit (org, action, changed_at DESC);
