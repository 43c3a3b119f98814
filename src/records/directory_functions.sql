-- Whether a comma-separated list of room ids (items trimmed of blanks, tabs and line ends) holds a room.
CREATE OR REPLACE FUNCTION ruvodev_native.room_is_assigned(rooms text, room bigint) RETURNS boolean
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
    SELECT coalesce(room::text = ANY (SELECT btrim(item, E' \t\r\n') FROM unnest(string_to_array(rooms, ',')) AS item),
                    false)
$$;

-- Every area of an organisation with its path from the top of the tree: a list of {"id", "name"}
-- objects and the names joined with " / ". A top is an area without a parent of the organisation; the
-- walk never revisits an ancestor, and an area that no walk reaches (a loop of parents) stands alone.
CREATE OR REPLACE FUNCTION ruvodev_native.area_paths(tenant integer)
RETURNS TABLE (id integer, path jsonb, label text)
LANGUAGE sql STABLE AS $$
    WITH RECURSIVE area AS (
        SELECT t.id, t.pid, coalesce(nullif(t.area_name, ''), '区域 #' || t.id) AS name
          FROM ruvodev_dingding.think_area t
         WHERE t.org_num = tenant
    ), walk AS (
        SELECT a.id, jsonb_build_array(jsonb_build_object('id', a.id, 'name', a.name)) AS path,
               a.name AS label, ARRAY[a.id] AS seen
          FROM area a
         WHERE a.pid IS NULL OR a.pid <= 0 OR NOT EXISTS (SELECT 1 FROM area p WHERE p.id = a.pid)
        UNION ALL
        SELECT c.id, w.path || jsonb_build_array(jsonb_build_object('id', c.id, 'name', c.name)),
               w.label || ' / ' || c.name, w.seen || c.id
          FROM walk w
          JOIN area c ON c.pid = w.id
         WHERE NOT c.id = ANY (w.seen)
    )
    SELECT w.id, w.path, w.label FROM walk w
    UNION ALL
    SELECT a.id, jsonb_build_array(jsonb_build_object('id', a.id, 'name', a.name)), a.name
      FROM area a
     WHERE NOT EXISTS (SELECT 1 FROM walk w WHERE w.id = a.id)
$$;
