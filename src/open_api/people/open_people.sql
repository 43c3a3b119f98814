-- The outside identifier of an account is unique among the organisation's live accounts, as it is
-- among its active departments: the open interface matches employees by it. The index is made only
-- once no organisation holds two live accounts with one identifier.
DO $$
BEGIN
    IF to_regclass('vorn_common.think_admin_org_ext_uidx') IS NULL
       AND NOT EXISTS (SELECT 1 FROM vorn_common.think_admin
                        WHERE is_delete = 0 AND external_id <> ''
                        GROUP BY org_num, external_id HAVING count(*) > 1) THEN
        CREATE UNIQUE INDEX think_admin_org_ext_uidx
            ON vorn_common.think_admin (org_num, external_id) WHERE external_id <> '' AND is_delete = 0;
    END IF;
END
$$;
