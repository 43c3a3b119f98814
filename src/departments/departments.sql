-- Departments. The table belongs to the older schema; the script only adapts it.

-- Older installations keep the room list of a department as character varying; the directory view
-- depends on the column, so it is dropped first and made again further down.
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

-- Whether a department's comma-separated room list holds the room; items may carry blanks, tabs and
-- line breaks from older writers.
CREATE OR REPLACE FUNCTION ruvodev_native.room_is_assigned(rooms text, room bigint)
RETURNS boolean
LANGUAGE sql IMMUTABLE PARALLEL SAFE
AS $$
    SELECT EXISTS (
        SELECT 1 FROM unnest(string_to_array(coalesce(rooms, ''), ',')) AS item
        WHERE btrim(item, E' \t\r\n') = room::text
    )
$$;

-- The console's department list: each department with its version token, whether the console may
-- edit it, its parent's name and the names of its enabled rooms.
CREATE OR REPLACE VIEW ruvodev_native.v_departments_directory AS
SELECT d.org_num, d.id, d.name, d.description, d.status,
       CASE WHEN d.status = 1 THEN '启用' ELSE '停用' END AS department_state,
       d.sort, d.pid, d.room_id, d.default_room, d.ruvodev_type,
       d.xmin::text AS version,
       (d.id > 0 AND coalesce(d.default_code, 0) = 0 AND coalesce(d.system_code, 0) <> -1) AS editable,
       coalesce(p.name, '顶级部门') AS parent_name,
       (SELECT string_agg(r.room_name, '、' ORDER BY r.id)
          FROM ruvodev_dingding.think_room r
         WHERE r.org_num = d.org_num AND r.disabled = 0
           AND ruvodev_native.room_is_assigned(d.room_id, r.id)) AS room_names
FROM vorn_common.think_department d
LEFT JOIN vorn_common.think_department p ON p.org_num = d.org_num AND p.id = d.pid;
