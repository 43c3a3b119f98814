#include "ta_punches/routes.hpp"

#include "ta_punches/bulk_recompute.hpp"
#include "ta_punches/daily_board.hpp"
#include "ta_punches/daily_list.hpp"
#include "ta_punches/day_signback.hpp"
#include "ta_punches/my_calendar.hpp"
#include "ta_punches/punch_list.hpp"
#include "ta_punches/punch_snapshot.hpp"

namespace tessaro::ta {

void register_routes(Routes& routes) {
    routes.get("/api/ta/my-calendar", get_my_calendar_route)
        .get("/api/ta/punches", list_punches_route)
        .get("/api/ta/punches/{id}/snapshot", get_punch_snapshot)
        .get("/api/ta/daily", list_daily_records_route)
        .get("/api/ta/daily-board", get_daily_board_route)
        .post("/api/ta/daily/recompute", recompute_daily_records)
        .post("/api/ta/daily/{id}/sign-back", sign_back_daily_record);
}

}  // namespace tessaro::ta
