#pragma once
// When a terminal counts as online, for every statement that reads attendance_native.devices: heard
// from within the last 180 seconds by the database's clock, the boundary included; a terminal never
// heard from is not online. The condition is never null, so "NOT" of it is the offline terminals.
#define TESSARO_TERMINAL_ONLINE \
    "(last_heartbeat_at IS NOT NULL AND last_heartbeat_at >= now() - interval '180 seconds')"

// The organisation's ($1) enabled entrance terminals ("in" or "both") that are not online.
#define TESSARO_ENTRANCE_TERMINALS_OFFLINE                                                  \
    "(SELECT count(*) FROM attendance_native.devices"                                       \
    " WHERE org_num = $1::int4 AND enabled AND direction IN ('in', 'both') AND NOT " TESSARO_TERMINAL_ONLINE ")"
