// The day recompute against the real tables: versions, the sign-back reset, manual reviews kept and
// reopened, locked months, and the away segments stored beside the day.
#include <gtest/gtest.h>

#include "ta_punches/attendance_fixture.hpp"
#include "ta_punches/recompute/day_outcome_json.hpp"
#include "ta_punches/recompute/day_recompute.hpp"

namespace tessaro::ta {
namespace {

using testing::at;
using testing::n;

// The locked-month test inserts a lock for '2024-03' by hand, so a change of month here has to be
// made there too.
constexpr const char* kDay = "2024-03-04";  // a Monday long past: the day is settled

// The tests store punches, recompute the day, then alter punches or the stored record through SQL
// and recompute again. They compare the returned outcome with the stored row, since the two must
// tell the same story. Every test has its own organisation and employee, which is why updates can
// select by user alone.
class DayRecompute : public testing::AttendanceDatabase {
protected:
    // A failed recompute is reported here and yields a null value, so the comparisons that follow
    // fail too rather than read a missing outcome.
    static Json recompute(int org, int user, const std::string& date = kDay) {
        auto r = recompute_attendance_day(pool(), org, user, date);
        EXPECT_TRUE(r.has_value());
        return r ? day_outcome_json(*r) : Json();
    }
    // The expression is SQL evaluated on the stored record of kDay. Joining columns with '/'
    // checks them in one read, and because NULL would swallow the whole text, an empty part
    // between slashes proves an empty string and not NULL.
    static std::string field(int org, int user, const std::string& expr) {
        return record_field(org, user, kDay, expr);
    }
};

TEST_F(DayRecompute, VersionsMoveOnlyWithTheDayFacts) {
    constexpr int org = 501, user = 50101;
    employee({.org_num = org, .id = user});
    stored_punch(org, user, kDay, at(kDay, "08:55"), "in");
    auto out = stored_punch(org, user, kDay, at(kDay, "18:05"), "out");

    Json first = recompute(org, user);
    EXPECT_EQ(first["status"], "normal");
    EXPECT_EQ(first["result_version"], 1);
    EXPECT_EQ(first["signback_invalidated"], false);
    EXPECT_EQ(first["punch_count"], 2);
    EXPECT_EQ(field(org, user, "signback_status || '/' || signed_version || '/' || result_version"), "pending/0/1");

    // Ages the record, empties its evidence and confirms version 1. The next recompute must then
    // show which columns it refreshes and which it leaves alone.
    exec("UPDATE attendance_native.daily_records SET recomputed_at = now() - interval '1 hour', evidence_json = '{}', "
         "signback_status = 'confirmed', signed_version = 1, signback_seal = 'seal' WHERE user_id = " + n(user));
    Json again = recompute(org, user);
    // The punches are the same, so version and confirmation stay, while the recompute time and the
    // evidence are written anew.
    EXPECT_EQ(again["result_version"], 1);
    EXPECT_EQ(field(org, user, "signback_status || '/' || signed_version || '/' || signback_seal"), "confirmed/1/seal");
    EXPECT_EQ(field(org, user, "recomputed_at > now() - interval '1 minute'"), "t");
    EXPECT_EQ(field(org, user, "evidence_json->>'engine_status'"), "normal");

    // Leaving earlier changes the work minutes: a new version, and the confirmation no longer holds.
    exec("UPDATE attendance_native.punches SET punched_at = punched_at - interval '3 hours' WHERE id = " + n(out));
    Json changed = recompute(org, user);
    EXPECT_EQ(changed["result_version"], 2);
    EXPECT_EQ(changed["signback_invalidated"], true);
    // The reset clears the signed version and the seal along with the status and stamps the time.
    // A boolean joined to text reads 'true', whereas one selected alone reads 't', as in the check
    // further up.
    EXPECT_EQ(field(org, user, "signback_status || '/' || signed_version || '/' || signback_seal || '/' || "
                               "(signback_invalidated_at IS NOT NULL)"),
              "pending/0//true");
    EXPECT_EQ(field(org, user, "signback_note"), "核算结果已变更 (v2)，原回签已自动失效需重新确认");
}

TEST_F(DayRecompute, ADisputedSignBackSurvivesAChangedResult) {
    constexpr int org = 502, user = 50201;
    employee({.org_num = org, .id = user});
    auto in = stored_punch(org, user, kDay, at(kDay, "08:55"), "in");
    recompute(org, user);
    exec("UPDATE attendance_native.daily_records SET signback_status = 'disputed', signback_note = '不认可' "
         "WHERE user_id = " + n(user));
    // Arrival moves from 08:55 to 09:55, enough for version 2. A dispute is not a confirmation, so
    // there is nothing to invalidate and the employee's note must stay.
    exec("UPDATE attendance_native.punches SET punched_at = punched_at + interval '1 hour' WHERE id = " + n(in));
    Json changed = recompute(org, user);
    EXPECT_EQ(changed["result_version"], 2);
    EXPECT_EQ(changed["signback_invalidated"], false);
    EXPECT_EQ(field(org, user, "signback_status || '/' || signback_note"), "disputed/不认可");
}

TEST_F(DayRecompute, AReviewStandsUntilAFactChangesAndIsThenReopenedOnRecord) {
    constexpr int org = 503, user = 50301;
    employee({.org_num = org, .id = user});
    stored_punch(org, user, kDay, at(kDay, "09:30"), "in");
    stored_punch(org, user, kDay, at(kDay, "18:05"), "out");
    EXPECT_EQ(recompute(org, user)["status"], "late");
    // Stands in for a reviewer's decision. The || merge adds the review history beside the
    // evidence already stored instead of replacing it.
    exec("UPDATE attendance_native.daily_records SET manual_override = true, manual_status = 'normal', "
         "status = 'normal', evidence_json = evidence_json || '{\"review_history\": [{\"note\": \"ok\"}]}' "
         "WHERE user_id = " + n(user));

    // No punch has changed. The engine's own verdict would still be late, but the reviewed status
    // holds and the version does not move.
    Json kept = recompute(org, user);
    EXPECT_EQ(kept["status"], "normal");
    EXPECT_EQ(kept["manual_override"], true);
    EXPECT_EQ(kept["settlement_state"], "settled");
    EXPECT_EQ(kept["result_version"], 1);

    // A midday exit and return leave the first arrival and the last exit as they were, yet they
    // are new facts and are enough to reopen the review.
    stored_punch(org, user, kDay, at(kDay, "12:00"), "out");
    stored_punch(org, user, kDay, at(kDay, "12:40"), "in");
    Json reopened = recompute(org, user);
    EXPECT_EQ(reopened["status"], "late");
    EXPECT_EQ(reopened["manual_override"], false);
    // The engine's verdict is back, but the day waits for a new review instead of counting as
    // settled.
    EXPECT_EQ(reopened["settlement_state"], "pending_review");
    EXPECT_EQ(reopened["result_version"], 2);
    EXPECT_EQ(field(org, user, "manual_status || '/' || manual_override"), "/false");
    // The overruled decision is kept in the evidence, and the earlier review history is carried
    // over into the rewritten evidence.
    EXPECT_EQ(field(org, user, "evidence_json->'superseded_manual_review'->>'previous_manual_status'"), "normal");
    EXPECT_EQ(field(org, user, "evidence_json->'review_history'->0->>'note'"), "ok");
    // The reopening is logged as the system's act, under actor 0, with the change from normal to
    // late and the version it produced.
    EXPECT_EQ(scalar("SELECT actor_id || '/' || actor_name || '/' || action || '/' || from_status || '/' || to_status "
                     "|| '/' || result_version FROM attendance_native.daily_review_history WHERE user_id = " + n(user)),
              "0/系统重算引擎/recompute_after_review/normal/late/2");
}

TEST_F(DayRecompute, ALockedMonthAnswersWhatIsStoredAndWritesNothing) {
    constexpr int org = 504, user = 50401, empty_user = 50402;
    employee({.org_num = org, .id = user});
    employee({.org_num = org, .id = empty_user});
    stored_punch(org, user, kDay, at(kDay, "08:55"), "in");
    recompute(org, user);
    exec("INSERT INTO attendance_native.period_locks (org_num, year_month) VALUES (" + n(org) + ", '2024-03')");
    // Arrives after the lock. A recompute that wrote anything would raise the stored punch count
    // from 1 to 2.
    stored_punch(org, user, kDay, at(kDay, "18:30"), "out");
    // The recompute time is part of the snapshot, so even a rewrite with equal values would be
    // noticed.
    std::string before = field(org, user, "recomputed_at::text || punch_count");

    Json locked = recompute(org, user);
    EXPECT_EQ(locked["locked"], true);
    EXPECT_EQ(locked["created"], false);
    EXPECT_EQ(locked["result_version"], 1);
    EXPECT_EQ(field(org, user, "recomputed_at::text || punch_count"), before);

    // With no stored day to answer from, the outcome is a placeholder with zero minutes and
    // version 0, and no record may be created for it.
    Json nothing = recompute(org, empty_user);
    EXPECT_EQ(nothing["status"], "locked_empty");
    EXPECT_EQ(nothing["work_minutes"], 0);
    EXPECT_EQ(nothing["result_version"], 0);
    EXPECT_EQ(record_field(org, empty_user, kDay, "count(*)"), "0");
}

TEST_F(DayRecompute, AwaySegmentsKeepTheirRowsWhileTheyStartAtTheSameExit) {
    constexpr int org = 505, user = 50501;
    employee({.org_num = org, .id = user});
    stored_punch(org, user, kDay, at(kDay, "08:55"), "in");
    auto exit = stored_punch(org, user, kDay, at(kDay, "10:00"), "out");
    auto back = stored_punch(org, user, kDay, at(kDay, "10:30"), "in");
    stored_punch(org, user, kDay, at(kDay, "18:05"), "out");
    // A stale punch-derived segment of the day and one opened by a presence event.
    auto stale = [&] {
        // The exit punch is filed under another date, so no exit of the day can match this row and
        // a recompute has to treat it as left over. Each call stores a new punch and thus a
        // distinct row.
        exec("INSERT INTO attendance_native.away_events (org_num, user_id, work_date, out_punch_id, out_at) VALUES (" +
             n(org) + ", " + n(user) + ", '" + kDay + "', " + n(stored_punch(org, user, "2000-01-01", 0, "out")) +
             ", now())");
    };
    stale();
    exec("INSERT INTO attendance_native.away_events (org_num, user_id, work_date, out_at, source_type, source_event_id) "
         "VALUES (" + n(org) + ", " + n(user) + ", '" + kDay + "', now(), 'presence_api', 'p-1')");
    // Puts all of the employee's segments into one text. COALESCE is needed because a missing
    // punch id would turn the row's text into NULL, and string_agg would silently drop that row.
    auto rows = [&] {
        return scalar("SELECT string_agg(source_type || ':' || COALESCE(out_punch_id::text, '-') || ':' || "
                      "COALESCE(in_punch_id::text, '-') || ':' || status || ':' || duration_minutes, ',' "
                      "ORDER BY source_type, id) FROM attendance_native.away_events WHERE user_id = " + n(user));
    };

    Json r = recompute(org, user);
    // Only the 10:00 to 10:30 absence counts. The stale row is deleted, the presence row stays
    // untouched and uncounted, and the final exit at 18:05 opens no segment.
    EXPECT_EQ(r["away_count"], 1);
    EXPECT_EQ(rows(), "presence_api:-:-:ongoing:0,punch_derived:" + n(exit) + ":" + n(back) + ":abnormal:30");
    // The id and the notice stamp tell an update in place from a delete and a fresh insert, which
    // would change the first and lose the second.
    std::string id = scalar("SELECT id FROM attendance_native.away_events WHERE out_punch_id = " + n(exit));
    exec("UPDATE attendance_native.away_events SET notified_at = now() WHERE id = " + id);

    // The same exit with an earlier return: the row is updated in place and keeps its notice stamp.
    exec("UPDATE attendance_native.punches SET punched_at = punched_at - interval '10 minutes' WHERE id = " + n(back));
    // The return is now at 10:20, so the segment shrinks from 30 to 20 minutes.
    recompute(org, user);
    EXPECT_EQ(scalar("SELECT id || '/' || duration_minutes || '/' || (notified_at IS NOT NULL) || '/' || "
                     "(latest_out_at = out_at) FROM attendance_native.away_events WHERE out_punch_id = " + n(exit)),
              id + "/20/true/true");

    // With away monitoring off the day's rows stay exactly as they are, stale ones included.
    exec("INSERT INTO attendance_native.away_policies (org_num, enabled) VALUES (" + n(org) + ", false)");
    // Added after monitoring is switched off: the recompute would remove this row if it still
    // tidied the day's segments.
    stale();
    std::string kept = rows();
    recompute(org, user);
    EXPECT_EQ(rows(), kept);
}

TEST_F(DayRecompute, ADayWithoutPunchesStillGetsARecord) {
    constexpr int org = 506, user = 50601;
    employee({.org_num = org, .id = user});
    Json r = recompute(org, user);
    EXPECT_EQ(r["punch_count"], 0);
    // The returned status must be the one stored, not just a plausible value on either side.
    EXPECT_EQ(record_field(org, user, kDay, "status"), r["status"].get<std::string>());
    // A past Monday without captures under the built-in rule, judged automatically, is an absence.
    EXPECT_EQ(r["status"], "absent");
    EXPECT_EQ(record_field(org, user, kDay, "status || '/' || punch_count || '/' || work_minutes"), "absent/0/0");
    EXPECT_EQ(record_field(org, user, kDay, "presence_state || '/' || settlement_state"), "not_arrived/settled");
}

}  // namespace
}  // namespace tessaro::ta
