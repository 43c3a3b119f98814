#pragma once
// The one SQL expression for an organisation's display name, shared by the statements that show it:
// the lifecycle row's display name, the registered name, the company, the newest site title, and
// finally the organisation number. `n` is the organisation number of the surrounding statement, `lc`
// and `o` its aliases of ruvodev_native.org_lifecycle and vorn_common.think_organization.
#define TESSARO_ORG_DISPLAY_NAME_SQL(n, lc, o)                                                                \
    "coalesce(nullif(btrim(" lc ".display_name), ''), nullif(btrim(" o ".org_name), ''), "                     \
    "nullif(btrim(" o ".org_company), ''), "                                                                  \
    "(SELECT nullif(btrim(c.value), '') FROM vorn_common.think_config c WHERE c.org_num = " n                 \
    " AND c.name = 'web_site_title' ORDER BY c.id DESC LIMIT 1), " n "::text)"
