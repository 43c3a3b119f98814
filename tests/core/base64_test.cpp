// Standard Base64: round trips and the refusal of every form that is not canonical.
#include <gtest/gtest.h>

#include "core/base64.hpp"

namespace tessaro {
namespace {

TEST(Base64, OnlyTheCanonicalFormDecodes) {
    for (std::string s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\xFF\x00\x80", 3)})
        EXPECT_EQ(base64_decode(base64_encode(s)), s) << s;
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    for (const char* bad : {"Zg", "Zg=", "Zh==", "Zg==Zg==", "Z===", "Zm9v YmFy", "Zm9v\nYmFy", "Zm-v"})
        EXPECT_FALSE(base64_decode(bad)) << bad;
}

}  // namespace
}  // namespace tessaro
