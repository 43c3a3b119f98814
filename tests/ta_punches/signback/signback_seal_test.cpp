// The sign-back seals: the texts they digest and the digests themselves.
#include <gtest/gtest.h>

#include "ta_punches/signback/signback_seal.hpp"

namespace tessaro::ta {
namespace {

TEST(SignbackSeal, DigestsTheSignedFacts) {
    EXPECT_EQ(signback_seal_text(1, "punch", 42, 7, "confirmed", 99), std::string(kSignbackSealTag) + "1:punch:42:7:confirmed:99");
    EXPECT_EQ(daily_signback_seal_text(1, 9, 7, "disputed", 3, "late", 470, 10, 0, 0, 4, 99),
              std::string(kDailySignbackSealTag) + "1:9:7:disputed:v3:late:470:10:0:0:4:99");
    EXPECT_EQ(signback_seal_text(-1, "daily", -5, -7, "confirmed", -99),
              std::string(kSignbackSealTag) + "-1:daily:-5:-7:confirmed:-99");
    // The tag of version 1 is fixed, so this digest is too (SHA-256 of the whole text).
    EXPECT_EQ(compute_signback_seal(1, "punch", 42, 7, "confirmed", 99),
              "7a4f71600ac058a76ca0b2a3fc364fac82f7cb7990d19d65ec5e435d1dd36324");
}

TEST(SignbackSeal, IsSixtyFourLowerCaseHexDigitsAndChangesWithTheMoment) {
    std::string a = compute_signback_seal(1, "punch", 42, 7, "confirmed", 99);
    std::string b = compute_signback_seal(1, "punch", 42, 7, "confirmed", 100);
    std::string c = compute_daily_signback_seal(1, 9, 7, "disputed", 3, "late", 470, 10, 0, 0, 4, 99);
    for (const auto& s : {a, b, c}) {
        EXPECT_EQ(s.size(), 64u);
        EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    EXPECT_NE(a, b);
    EXPECT_EQ(a, compute_signback_seal(1, "punch", 42, 7, "confirmed", 99));
    EXPECT_NE(c, compute_daily_signback_seal(1, 9, 7, "disputed", 4, "late", 470, 10, 0, 0, 4, 99));
}

}  // namespace
}  // namespace tessaro::ta
