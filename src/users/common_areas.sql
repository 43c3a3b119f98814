-- Areas as users pick them: kind and floor, and a public id that stays stable for outside clients.
-- The area table belongs to the older schema; the script only adapts it.

-- 32 lower-case hexadecimal digits laid out as a version-7 UUID: the time in milliseconds, the
-- version digit, and random digits around the variant digit.
CREATE OR REPLACE FUNCTION ruvodev_native.new_public_id()
RETURNS text
LANGUAGE sql VOLATILE
AS $$
    WITH r AS (SELECT replace(gen_random_uuid()::text, '-', '') AS u)
    SELECT lpad(to_hex((extract(epoch FROM clock_timestamp()) * 1000)::bigint), 12, '0')
           || '7' || substr(u, 1, 3) || substr(u, 17, 1) || substr(u, 18, 15)
      FROM r
$$;

ALTER TABLE ruvodev_dingding.think_area ADD COLUMN IF NOT EXISTS node_kind text DEFAULT 'zone';
ALTER TABLE ruvodev_dingding.think_area ADD COLUMN IF NOT EXISTS floor_number integer;
ALTER TABLE ruvodev_dingding.think_area ADD COLUMN IF NOT EXISTS public_id text;
DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_constraint
                   WHERE conrelid = 'ruvodev_dingding.think_area'::regclass
                     AND conname = 'think_area_node_kind_check') THEN
        ALTER TABLE ruvodev_dingding.think_area ADD CONSTRAINT think_area_node_kind_check
            CHECK (node_kind IS NULL OR node_kind IN ('workplace', 'building', 'floor', 'zone'));
    END IF;
END
$$;
-- Missing, malformed, all-zero and repeated public ids (the lowest id keeps a repeated one) get new ones.
UPDATE ruvodev_dingding.think_area a
   SET public_id = ruvodev_native.new_public_id()
 WHERE a.public_id IS NULL OR a.public_id !~ '^[0-9a-f]{32}$' OR a.public_id = repeat('0', 32)
    OR EXISTS (SELECT 1 FROM ruvodev_dingding.think_area o WHERE o.public_id = a.public_id AND o.id < a.id);
ALTER TABLE ruvodev_dingding.think_area ALTER COLUMN public_id SET DEFAULT ruvodev_native.new_public_id();
CREATE UNIQUE INDEX IF NOT EXISTS think_area_public_id_uidx ON ruvodev_dingding.think_area (public_id);
