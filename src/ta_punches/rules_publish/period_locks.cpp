/*
 * Lists an organisation's locked months and locks or unlocks one of them. A toggle checks the
 * caller and the month, then opens a transaction, takes the month's advisory lock and changes two
 * things together: the lock row and the settlement state of the month's stored days. Locking saves
 * each day's earlier state in a second column, and unlocking reads it back from there, so the two
 * day updates must stay mirror images. The audit entry is written after the commit.
 */
#include "ta_punches/rules_publish/period_locks.hpp"

#include <tuple>

#include "core/auth/identity.hpp"
#include "core/auth/permissions.hpp"
#include "core/db/locks.hpp"
#include "core/http/readers.hpp"
#include "core/text.hpp"
#include "records/audit_writer.hpp"
#include "ta_shifts/body_defaults.hpp"
#include "ta_shifts/values/attendance_values.hpp"

namespace tessaro::ta {

namespace {

// The locker's current name, looked up by user id alone: the row always names a user of the month's
// own organisation.
constexpr std::string_view kSelectLocks = R"sql(
SELECT p.year_month, p.note, p.locked_by, coalesce(nullif(btrim(a.real_name), ''), a.username, ''),
       to_char(p.locked_at AT TIME ZONE 'Asia/Shanghai', 'YYYY-MM-DD HH24:MI')
FROM attendance_native.period_locks p
LEFT JOIN vorn_common.think_admin a ON a.id = p.locked_by
WHERE p.org_num = $1::int4
ORDER BY p.year_month DESC
LIMIT 36
)sql";

// Locking a month that is already locked succeeds and replaces the locker, note and time. The
// conflict clause needs a unique key on organisation and month.
constexpr std::string_view kUpsertLock = R"sql(
INSERT INTO attendance_native.period_locks (org_num, year_month, locked_by, locked_by_name, note, locked_at)
VALUES ($1::int4, $2, $3::int4, $4, $5, now())
ON CONFLICT (org_num, year_month) DO UPDATE
SET locked_by = EXCLUDED.locked_by, locked_by_name = EXCLUDED.locked_by_name, note = EXCLUDED.note, locked_at = now()
)sql";

// A day already locked keeps the state remembered when it was first locked.
constexpr std::string_view kLockDays = R"sql(
UPDATE attendance_native.daily_records
SET pre_lock_settlement_state = CASE WHEN settlement_state <> 'locked' THEN settlement_state
                                     ELSE pre_lock_settlement_state END,
    settlement_state = 'locked'
WHERE org_num = $1::int4 AND left(work_date, 7) = $2
)sql";

// For a month without a row this deletes nothing and is no error, so unlocking twice succeeds.
constexpr std::string_view kDeleteLock =
    "DELETE FROM attendance_native.period_locks WHERE org_num = $1::int4 AND year_month = $2";

// Touches only locked days, so a day in another state keeps it. A day locked from state 'settled'
// returns to 'settled', as does one with a blank memory. Clearing the memory keeps an old state
// from surviving into the next lock.
constexpr std::string_view kUnlockDays = R"sql(
UPDATE attendance_native.daily_records
SET settlement_state = CASE WHEN btrim(pre_lock_settlement_state) <> '' THEN pre_lock_settlement_state
                            ELSE 'settled' END,
    pre_lock_settlement_state = ''
WHERE org_num = $1::int4 AND left(work_date, 7) = $2 AND settlement_state = 'locked'
)sql";

constexpr ApiError kMonthInvalid{400, "月份格式无效，请使用 YYYY-MM"};

// The request after defaults: a missing note becomes an empty string, so the handler has no absent
// case to handle.
struct TogglePeriodLockInput {
    std::string year_month;
    bool lock = false;
    std::string note;

    struct Given {
        std::string year_month;
        bool lock = false;
        std::optional<std::string> note;
        TESSARO_FIELDS(Given, year_month, lock, note)
    };
    static constexpr std::string_view record_name = "TogglePeriodLockInput";
    static bool decode_json(const Json& j, TogglePeriodLockInput& out, json_decode::DecodeError& err) {
        // Null is refused before decoding, because the optional note would otherwise not tell null
        // from a missing key.
        if (!refuse_null_keys(j, {{"note", "a string"}}, err)) return false;
        Given g;
        if (!json_decode::decode_record(j, g, err)) return false;
        out.year_month = std::move(g.year_month);
        out.lock = g.lock;
        out.note = g.note.value_or("");
        return true;
    }
};

// Seven bytes, a hyphen fifth, and the first of that month a real date.
bool is_year_month(std::string_view m) {
    // "2024-05" passes as 2024-05-01; "2024-13" fails as a date and "2024-5" fails on its length.
    return m.size() == 7 && m[4] == '-' && parse_ymd_date(std::string(m) + "-01").has_value();
}

}  // namespace

// Needs only a valid session, with no check of scope or rules; the organisation comes from the
// session, never from the request.
Result<http::Response> list_period_locks(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(auto rows, (pool.query<std::string, std::string, std::int32_t, std::string, std::string>(kSelectLocks,
                                                                                                who.org_num)));
    // Starting from an array makes an organisation without locks answer with an empty list instead
    // of null.
    Json items = Json::array();
    for (auto& [month, note, by, by_name, at] : rows)
        items.push_back(Json{{"year_month", month},
                             {"note", note},
                             {"locked_by", by},
                             {"locked_by_name", by_name},
                             {"locked_at", at}});
    return json_response(Json{{"items", std::move(items)}});
}

Result<http::Response> toggle_period_lock(http::Request& req, const db::DbPool& pool) {
    TRY(auth::ResolvedIdentity who, auth::session_user_extractor(req, pool));
    TRY(TogglePeriodLockInput input, http::read_json<TogglePeriodLockInput>(req));
    if (who.readonly) return std::unexpected(auth::kNoPermission);
    if (who.scope != 2 && !who.has_rule(auth::kRuleSettings)) return std::unexpected(auth::kNoPermission);
    // The trimmed month is used from here on. It must be exactly seven characters, since the day
    // updates compare it with the first seven of work_date.
    const std::string month = text::trimmed(input.year_month);
    if (!is_year_month(month)) return std::unexpected(kMonthInvalid);

    TRY(db::Tx tx, pool.begin());
    // Taken before the row or any day is touched, so the states remembered or restored below
    // cannot change halfway through the toggle.
    TRY_DO(db::acquire_advisory_lock(tx, db::LockScope::settlement_month(who.org_num, month)));
    // Row and days change in the same branch and transaction; doing one without the other would
    // leave locked days in an open month, or open days in a locked one.
    if (input.lock) {
        TRY_DO(tx.exec(kUpsertLock, who.org_num, month, who.user_id, who.display_name, text::trimmed(input.note)));
        TRY_DO(tx.exec(kLockDays, who.org_num, month));
    } else {
        TRY_DO(tx.exec(kDeleteLock, who.org_num, month));
        TRY_DO(tx.exec(kUnlockDays, who.org_num, month));
    }
    TRY_DO(tx.commit());

    // The last argument is 1 for a lock and 0 for an unlock, not the id of a record.
    records::write_audit(pool, who.org_num, who.user_id, input.lock ? "ta.period.lock" : "ta.period.unlock",
                         input.lock ? 1 : 0);
    return json_response(Json{{"ok", true}, {"year_month", month}, {"lock", input.lock}});
}

}  // namespace tessaro::ta
