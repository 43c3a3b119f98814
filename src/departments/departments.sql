-- Departments. The table belongs to the older schema; the script only adapts it.

-- Older installations keep the room list of a department as character varying; the directory view
-- depends on the column, so it is dropped first (the directory views are made again at the end of the
-- script).
DO $$
BEGIN
    IF EXISTS (SELECT 1 FROM information_schema.columns
               WHERE table_schema = 'vorn_common' AND table_name = 'think_department'
                 AND column_name = 'room_id' AND data_type = 'character varying') THEN
        LOCK TABLE vorn_common.think_department IN ACCESS EXCLUSIVE MODE;
        IF EXISTS (SELECT 1 FROM information_schema.columns
                   WHERE table_schema = 'vorn_common' AND table_name = 'think_department'
                     AND column_name = 'room_id' AND data_type = 'character varying') THEN
            DROP VIEW IF EXISTS ruvodev_native.v_departments_directory;
            ALTER TABLE vorn_common.think_department ALTER COLUMN room_id TYPE text;
        END IF;
    END IF;
END
$$;

ALTER TABLE vorn_common.think_department ADD COLUMN IF NOT EXISTS external_id text NOT NULL DEFAULT '';
ALTER TABLE vorn_common.think_department ADD COLUMN IF NOT EXISTS extra_json jsonb NOT NULL DEFAULT '{}'::jsonb;
CREATE UNIQUE INDEX IF NOT EXISTS think_department_org_ext_uidx
    ON vorn_common.think_department (org_num, external_id) WHERE external_id <> '' AND status = 1;
CREATE INDEX IF NOT EXISTS think_department_org_status_idx ON vorn_common.think_department (org_num, status, id);
