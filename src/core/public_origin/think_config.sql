-- One row per organisation and setting name: duplicates of older installations are reduced to the
-- newest row before the unique key is added, which the settings upserts rely on.
DO $$
BEGIN
    IF to_regclass('vorn_common.think_config_org_name_uidx') IS NULL THEN
        LOCK TABLE vorn_common.think_config IN ACCESS EXCLUSIVE MODE;
        IF to_regclass('vorn_common.think_config_org_name_uidx') IS NULL THEN
            DELETE FROM vorn_common.think_config c
             USING vorn_common.think_config newer
             WHERE newer.org_num = c.org_num AND newer.name = c.name AND newer.id > c.id;
            CREATE UNIQUE INDEX think_config_org_name_uidx ON vorn_common.think_config (org_num, name);
        END IF;
    END IF;
END
$$;
CREATE INDEX IF NOT EXISTS think_config_org_name_idx ON vorn_common.think_config (org_num, name, id DESC);
