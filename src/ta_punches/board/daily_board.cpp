/*
 * Settles the date of a daily board request, reads what the board needs and hands it on for
 * evaluation. The JSON and the text answer share read_board_request, so both apply the same date
 * rules and department scope and differ only in how the result is written. An error at one step
 * ends the request there.
 */
#include "ta_punches/board/daily_board.hpp"

#include <vector>

#include "core/http/readers.hpp"
#include "core/text.hpp"
#include "ta_punches/away/away_policy_store.hpp"
#include "ta_punches/board/board_answer.hpp"
#include "ta_punches/board/board_reads.hpp"
#include "ta_punches/engine/local_clock.hpp"
#include "ta_punches/lists/list_support.hpp"
#include "ta_shifts/department_scope.hpp"

namespace tessaro::ta {

namespace {

constexpr ApiError kBadDate{400, "日期格式无效，请使用 YYYY-MM-DD"};

// Everything the board reads: the caller's scope, the away policy and the connectors first, then
// the board's reads side by side.
Result<BoardReads> read_board(const db::DbPool& pool, const auth::ResolvedIdentity& who,
                              const DailyBoardQuery& query, const std::string& work_date, int weekday) {
    TRY(db::Tx tx, pool.begin());
    TRY(DepartmentScope scope, resolve_department_scope(tx, who));
    std::vector<std::int32_t> requested;
    // An absent, zero or negative department id asks for no particular department, leaving the
    // filter to the caller's scope.
    if (query.department_id && *query.department_id > 0) requested.push_back(*query.department_id);
    TRY(ScopeFilter filter, expand_department_filter(tx, scope, requested, who.org_num));
    TRY(AwayPolicy policy, load_away_policy(tx, who.org_num));
    TRY(bool external_sync, has_outbound_connector(tx, who.org_num));
    // Ends this transaction before read_board_data gets the pool for its own reads.
    TRY_DO(tx.commit());
    TRY(BoardData data, read_board_data(pool, who.org_num, work_date, weekday, filter, external_sync));
    return BoardReads{std::move(policy), std::move(data)};
}

}  // namespace

namespace {

// The moment of the board and what it reads, or the refusal of its date.
struct BoardRequest {
    BoardReads reads;
    BoardMoment moment;
};

Result<BoardRequest> read_board_request(const auth::ResolvedIdentity& who, const DailyBoardQuery& query,
                                        const db::DbPool& pool) {
    // The clock is read once, so today, the default day and the board's moment agree even when the
    // request runs across midnight.
    const std::int64_t now = unix_now();
    const std::string today = local_date_text(now);
    std::int64_t day = local_day_of(now);
    // A blank date means today. One that does not parse is refused before the database is touched.
    if (std::string date = text::trimmed(query.date.value_or("")); !date.empty()) {
        auto parsed = parse_work_date(date);
        if (!parsed) return std::unexpected(kBadDate);
        day = *parsed;
    }
    // Written anew from the day, not taken from the query, so the reads and the answer share one
    // form.
    const std::string work_date = day_text(day);

    TRY(BoardReads reads, read_board(pool, who, query, work_date, iso_weekday(day)));
    return BoardRequest{std::move(reads), BoardMoment{now, today, work_date}};
}

}  // namespace

Result<Json> get_daily_board(const auth::ResolvedIdentity& who, const DailyBoardQuery& query,
                             const db::DbPool& pool) {
    TRY(BoardRequest board, read_board_request(who, query, pool));
    return daily_board_json(board.reads, BoardSelection{query.query, query.filter}, board.moment);
}

Result<http::Response> get_daily_board_route(http::Request& req, const db::DbPool& pool) {
    // The identity comes first, so a caller without a session is turned away before the query is
    // read.
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(DailyBoardQuery query, http::read_query<DailyBoardQuery>(req));
    TRY(BoardRequest board, read_board_request(who, query, pool));
    // Written straight to its text: the same bytes as the object of get_daily_board.
    return http::json_text_response(
        200, daily_board_text(std::move(board.reads), BoardSelection{query.query, query.filter}, board.moment));
}

}  // namespace tessaro::ta
