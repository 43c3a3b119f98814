// The pure decision of what a recompute writes over a stored record, and the evidence it stores.
#include <gtest/gtest.h>

#include "ta_punches/engine/recompute_decision.hpp"

namespace tessaro::ta {
namespace {

// Sets a stored record against a fresh engine result, checks the DayWrite that decide_day_write
// returns, and then the evidence that stored_day_evidence builds from the result, that write and
// the stored record. result() and stored() build the two sides, with status and minutes as the
// facts that vary, so that a table row shows just what changed. The stored side stands at version
// 3: a kept version is therefore 3, a raised one 4, and a first write 1.
DailyResult result(std::string_view status, std::int32_t work_minutes) {
    DailyResult r;
    r.status = status;
    r.settlement_state = settlement::kSettled;
    r.presence_state = presence::kOffDuty;
    r.work_minutes = work_minutes;
    r.evidence = Json::object();
    return r;
}

StoredDayRecord stored(std::string status, std::int32_t work_minutes, std::string signback = "pending") {
    StoredDayRecord s;
    s.id = 7;
    s.status = std::move(status);
    s.work_minutes = work_minutes;
    s.result_version = 3;
    s.signback_status = std::move(signback);
    return s;
}

TEST(RecomputeDecision, ChoosesTheCaseByTheDayFactsAndTheReview) {
    struct Case {
        const char* story;
        std::optional<StoredDayRecord> before;
        DailyResult now;
        std::string status, settlement;
        std::int32_t version;
        bool manual, reset;
        std::optional<std::string> superseded;
    };
    StoredDayRecord reviewed = stored("late", 470);
    // The engine's late and the reviewer's normal are held apart, so another late result with 470
    // minutes counts as unchanged and the review stands.
    reviewed.manual_override = true;
    reviewed.manual_status = "normal";
    reviewed.evidence = Json{{"engine_status", "late"}};
    StoredDayRecord reviewed_confirmed = reviewed;
    reviewed_confirmed.signback_status = "confirmed";
    StoredDayRecord engine_differs = stored("normal", 470);
    // The stored status and the new result both read normal; only the engine_status in the
    // evidence differs, and that is enough to go from version 3 to 4.
    engine_differs.evidence = Json{{"engine_status", "late"}};
    const Case cases[] = {
        {"a new record", std::nullopt, result("late", 470), "late", "settled", 1, false, false, std::nullopt},
        {"unchanged facts keep the version", stored("late", 470), result("late", 470), "late", "settled", 3, false,
         false, std::nullopt},
        {"changed minutes raise it", stored("late", 470), result("late", 480), "late", "settled", 4, false, false,
         std::nullopt},
        {"a changed result resets a confirmed sign-back", stored("late", 470, "confirmed"), result("late", 480),
         "late", "settled", 4, false, true, std::nullopt},
        {"a disputed sign-back stays", stored("late", 470, "disputed"), result("late", 480), "late", "settled", 4,
         false, false, std::nullopt},
        {"a stored status other than the engine's raises it", engine_differs, result("normal", 470), "normal",
         "settled", 4, false, false, std::nullopt},
        {"a review stands on the same facts", reviewed, result("late", 470), "normal", "settled", 3, true, false,
         std::nullopt},
        {"a review is reopened by new facts", reviewed_confirmed, result("late", 480), "late", "pending_review", 4,
         false, true, "normal"},
    };
    for (const Case& c : cases) {
        DayWrite w = decide_day_write(c.before, c.now);
        EXPECT_EQ(w.status, c.status) << c.story;
        EXPECT_EQ(w.settlement_state, c.settlement) << c.story;
        EXPECT_EQ(w.result_version, c.version) << c.story;
        EXPECT_EQ(w.manual_override, c.manual) << c.story;
        // While a review stands, manual_status repeats the status being written; without a review,
        // or once it is reopened, it must be empty.
        EXPECT_EQ(w.manual_status, c.manual ? c.status : "") << c.story;
        // Both resets in the table come from a confirmed sign-back whose facts changed; new facts
        // leave a pending or disputed one alone.
        EXPECT_EQ(w.reset_signback, c.reset) << c.story;
        EXPECT_EQ(w.superseded_status, c.superseded) << c.story;
        if (c.reset) {
            // The note names the version being written, 4, and not the stored 3.
            EXPECT_EQ(w.reset_note, "核算结果已变更 (v4)，原回签已自动失效需重新确认") << c.story;
        }
    }
}

TEST(RecomputeDecision, TheEvidenceCarriesTheReviewHistoryAndWhatAReopenedReviewSuperseded) {
    StoredDayRecord before = stored("late", 470);
    before.manual_override = true;
    before.manual_status = "normal";
    before.evidence = Json{{"engine_status", "late"}, {"review_history", Json::array({Json{{"by", 9}}})}};
    DailyResult now = result("late", 480);
    // The minutes go from 470 to 480, so the review is reopened: its normal moves to the
    // superseded status and the version rises to 4. Both come back in the evidence below.
    DayWrite w = decide_day_write(before, now);
    Json evidence = stored_day_evidence(now, w, before);
    // The new result starts with an empty evidence object, so the history can only come from the
    // stored record; if it were not carried over, rewriting the day would lose it.
    EXPECT_EQ(evidence["review_history"], before.evidence["review_history"]);
    EXPECT_EQ(evidence["engine_status"], "late");
    EXPECT_EQ(evidence["result_version"], 4);
    EXPECT_EQ(evidence["manual_override"], false);
    EXPECT_EQ(evidence["locked_correction"], false);
    EXPECT_EQ(evidence["superseded_manual_review"],
              (Json{{"previous_manual_status", "normal"}, {"new_engine_status", "late"}, {"result_version", 4}}));
    // A first write has no record to take a history from, and the key is then absent, not an empty
    // array.
    EXPECT_FALSE(stored_day_evidence(now, decide_day_write(std::nullopt, now), std::nullopt).contains("review_history"));
}

}  // namespace
}  // namespace tessaro::ta
