// Standard Base64: round trips and the refusal of every form that is not canonical.
#include <gtest/gtest.h>

#include "core/encoding.hpp"

namespace tessaro {
namespace {

// Pins the decoder as strict: text that is not exactly what encoding some bytes would give yields
// nullopt, not a best effort. For example, YQ== is the letter a, while YR== would carry the same
// byte with stray bits in its last digit and is refused.
TEST(Base64, OnlyCanonicalStandardBase64Decodes) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"", std::string()},          {"aGk=", std::string("hi")},   {"aGk", std::nullopt},
        {"aGl0", std::string("hit")}, {"YQ==", std::string("a")},    {"YQ=", std::nullopt},
        {"Y===", std::nullopt},       {"YR==", std::nullopt},        {"a-k=", std::nullopt},
        {"aG=k", std::nullopt},       {"YQ==YQ==", std::nullopt},    {"/+8=", std::string("\xff\xef")},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(encoding::base64_decode(text), bytes) << text;
}

TEST(Base64, RoundTrips) {
    // The length 3 is given because the last string holds a zero byte, at which a plain C string
    // would end.
    for (std::string s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\xFF\x00\x80", 3)})
        EXPECT_EQ(encoding::base64_decode(encoding::base64_encode(s)), s) << s;
    for (const char* bad : {"Zg", "Zh==", "Zm9v YmFy", "Zm9v\nYmFy", "Z===", "====", "Zg==Zg==", "AB=C", "Zm9=YmFy"}) EXPECT_FALSE(encoding::base64_decode(bad)) << bad;
}

}  // namespace
}  // namespace tessaro
