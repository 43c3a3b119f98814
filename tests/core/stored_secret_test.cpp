// Stored secrets: sealing and opening both forms under the keys of the environment, key rotation,
// masking, merging a submitted secret, and the refusal of a save whose seal failed.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/stored_secret.hpp"
#include "core/text.hpp"
#include "support/scoped_env.hpp"

namespace tessaro {
namespace {

using testing::ScopedEnv;

constexpr const char* kDbUrl = "postgres://tessaro:pw@127.0.0.1:15488/tessaro";

// Values sealed outside this code base (by an independent AES implementation) under the key of kDbUrl,
// so that a change of the key derivation, the associated data or the layout, which would make every
// stored value of every installation unreadable, fails here.
constexpr const char* kV2AppSecret =
    "enc:v2:000102030405060708090a0b:5bb67b91d0e5f4d73d88f087207c148926eb2b7de3b3982527f0ceef3f68";  // app-secret-值
constexpr const char* kV2Empty = "enc:v2:0102030405060708090a0b0c:8c116882f8fc090f05415ef088fbed69";  // ""
constexpr const char* kV2UnderOldMaterial =  // "rotated-secret" under the material "old-material"
    "enc:v2:02030405060708090a0b0c0d:a971d52e22aab64750df4d8742325cdd5120ec9dc86f3076d4d053d00b7c";
constexpr const char* kV1Legacy = "enc:v1:000102030405060708090a0b0c0d0e0f:205e2b2907f9d146fe36d5bd0c4894d7";
constexpr const char* kV1TabAndLineFeed =  // "a\tb\nc"
    "enc:v1:101112131415161718191a1b1c1d1e1f:0a1e16b15413530ae0f66f500a451bae";
constexpr const char* kV1Bell =
    "enc:v1:202122232425262728292a2b2c2d2e2f:9a7889d00cae90749b577430fb4aa29d";  // "a\x07b"
constexpr const char* kV1Empty = "enc:v1:303132333435363738393a3b3c3d3e3f:fbf618e6ef7b82751b74071b1d481fe2";
constexpr const char* kV1NotUtf8 = "enc:v1:404142434445464748494a4b4c4d4e4f:68907e7061dc59860dabb25d7ddae1d9";

// Every test starts from the key material of a running server: DATABASE_URL only.
class StoredSecretTest : public ::testing::Test {
  protected:
    StoredSecretTest() {
        env_.set("RUVODEV_LLM_SECRET", nullptr)
            .set("RUVODEV_LLM_SECRET_PREVIOUS", nullptr)
            .set("RUVODEV_SECRET_FALLBACK_PHRASE", nullptr)
            .set("DATABASE_URL", kDbUrl);
    }
    ScopedEnv env_;
};

OpenedSecret::Kind kind_of(std::string_view stored) {
    return open_stored_secret(stored).kind;
}

std::string opened(std::string_view stored) {
    OpenedSecret o = open_stored_secret(stored);
    EXPECT_TRUE(o.is_text()) << stored;
    return o.text;
}

TEST_F(StoredSecretTest, ValuesSealedElsewhereOpen) {
    EXPECT_EQ(opened(kV2AppSecret), "app-secret-值");
    EXPECT_EQ(opened(kV1Legacy), "legacy-secret");
    EXPECT_EQ(opened(kV1TabAndLineFeed), "a\tb\nc");
    // A sealed empty secret opens to an empty text, which is still a text, not "nothing stored".
    OpenedSecret empty = open_stored_secret(kV2Empty);
    EXPECT_EQ(empty.kind, OpenedSecret::Kind::Text);
    EXPECT_EQ(empty.text, "");
}

TEST_F(StoredSecretTest, OlderValuesThatCannotBeSecretsAreUnreadable) {
    // CBC carries no authentication: a plaintext that no secret can be is refused instead.
    for (const char* v : {kV1Bell, kV1Empty, kV1NotUtf8})
        EXPECT_EQ(kind_of(v), OpenedSecret::Kind::Unreadable) << v;
}

TEST_F(StoredSecretTest, SealOpensAgainWithAFreshNonceEachTime) {
    std::string a = seal_stored_secret("  wx-secret-名字 \u3000");
    std::string b = seal_stored_secret("wx-secret-名字");
    EXPECT_NE(a, b);
    EXPECT_EQ(opened(a), "wx-secret-名字");
    EXPECT_EQ(opened(b), "wx-secret-名字");
    // "enc:v2:", 24 hexadecimal digits, ":", then ciphertext and tag: 64 + 2n characters in all.
    const std::size_t n = std::string("wx-secret-名字").size();
    EXPECT_EQ(a.size(), 64 + 2 * n);
    EXPECT_TRUE(a.starts_with("enc:v2:"));
    EXPECT_EQ(a[7 + 24], ':');
    for (std::size_t i = 7; i < a.size(); ++i) {
        if (i == 7 + 24) continue;
        EXPECT_NE(std::string_view("0123456789abcdef").find(a[i]), std::string::npos) << a;
    }
}

TEST_F(StoredSecretTest, SealLeavesBlankAndSealedTextsAlone) {
    EXPECT_EQ(seal_stored_secret(""), "");
    EXPECT_EQ(seal_stored_secret(" \t\u3000"), "");
    // Never sealed twice, whether or not the value would open.
    EXPECT_EQ(seal_stored_secret(" enc:v2:zz "), "enc:v2:zz");
    EXPECT_EQ(seal_stored_secret(kV1Legacy), kV1Legacy);
}

struct OpenCase {
    std::string stored;
    OpenedSecret::Kind kind;
    std::string text;
};

TEST_F(StoredSecretTest, OpeningTellsEmptyClearAndUnreadableApart) {
    std::string good = kV2AppSecret;
    std::string upper = good.substr(0, 7);
    for (char c : good.substr(7)) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string tampered = good;
    tampered.back() = tampered.back() == '0' ? '1' : '0';
    std::string tampered_nonce = good;
    tampered_nonce[8] = tampered_nonce[8] == '0' ? '1' : '0';
    std::string v1_tampered = kV1Legacy;
    v1_tampered.back() = v1_tampered.back() == '0' ? '1' : '0';
    using K = OpenedSecret::Kind;
    const OpenCase cases[] = {
        {"", K::Empty, ""},
        {" \u3000\t", K::Empty, ""},
        {"  plain-key \n", K::Text, "plain-key"},
        {"enc:v3:00:00", K::Text, "enc:v3:00:00"},                          // another version is no tag
        {"ENC:V2:" + good.substr(7), K::Text, "ENC:V2:" + good.substr(7)},  // the tag is case-sensitive
        {"enc:v2:", K::Unreadable, ""},
        {"enc:v2:000102030405060708090a0b", K::Unreadable, ""},                    // no colon
        {"enc:v2:0001020304050607080900:" + good.substr(32), K::Unreadable, ""},   // an 11-byte nonce
        {"enc:v2:000102030405060708090a0:" + good.substr(32), K::Unreadable, ""},  // odd digits
        {"enc:v2:000102030405060708090a0b:00112233445566778899aabbccddee", K::Unreadable, ""},  // < 16 bytes
        {"enc:v2:000102030405060708090a0b:zz" + good.substr(34), K::Unreadable, ""},
        {tampered, K::Unreadable, ""},
        {tampered_nonce, K::Unreadable, ""},
        {upper, K::Text, "app-secret-值"},  // hexadecimal is read in either case
        {" " + good + " ", K::Text, "app-secret-值"},
        {"enc:v1:", K::Unreadable, ""},
        {"enc:v1:000102030405060708090a0b0c0d0e0f:", K::Unreadable, ""},
        {"enc:v1:000102030405060708090a0b0c0d0e0f:205e2b2907f9d146fe36d5bd0c4894", K::Unreadable,
         ""},  // not 16n
        {v1_tampered, K::Unreadable, ""},
    };
    for (const auto& c : cases) {
        OpenedSecret o = open_stored_secret(c.stored);
        EXPECT_EQ(o.kind, c.kind) << c.stored;
        EXPECT_EQ(o.text, c.text) << c.stored;
        EXPECT_EQ(o.text_or_empty(), c.text) << c.stored;
    }
}

TEST_F(StoredSecretTest, AddingTheSecretKeyKeepsOlderValuesReadable) {
    std::string before = seal_stored_secret("sealed-under-db-url");
    env_.set("RUVODEV_LLM_SECRET", "new-material");
    EXPECT_EQ(opened(before), "sealed-under-db-url");  // through the key of DATABASE_URL
    std::string after = seal_stored_secret("sealed-under-secret");
    // New seals use RUVODEV_LLM_SECRET: without it the value no longer opens.
    env_.set("RUVODEV_LLM_SECRET", nullptr);
    EXPECT_EQ(kind_of(after), OpenedSecret::Kind::Unreadable);
    env_.set("RUVODEV_LLM_SECRET_PREVIOUS", "new-material");
    EXPECT_EQ(opened(after), "sealed-under-secret");
}

TEST_F(StoredSecretTest, RotationReadsThroughThePreviousKey) {
    EXPECT_EQ(kind_of(kV2UnderOldMaterial), OpenedSecret::Kind::Unreadable);
    env_.set("RUVODEV_LLM_SECRET", "old-material");
    EXPECT_EQ(opened(kV2UnderOldMaterial), "rotated-secret");
    // The operator rotates: new material first, the old one kept as the previous key.
    env_.set("RUVODEV_LLM_SECRET", "fresh-material").set("RUVODEV_LLM_SECRET_PREVIOUS", "old-material");
    EXPECT_EQ(opened(kV2UnderOldMaterial), "rotated-secret");
    std::string resaved = seal_stored_secret("rotated-secret");
    env_.set("RUVODEV_LLM_SECRET_PREVIOUS", nullptr);
    EXPECT_EQ(kind_of(kV2UnderOldMaterial), OpenedSecret::Kind::Unreadable);
    EXPECT_EQ(opened(resaved), "rotated-secret");
    EXPECT_EQ(opened(kV2AppSecret), "app-secret-值");  // DATABASE_URL is still a candidate
}

TEST_F(StoredSecretTest, KeysComeFromUsableDistinctMaterials) {
    EXPECT_EQ(stored_secret_keys().size(), 1u);
    env_.set("RUVODEV_LLM_SECRET", " \t ");  // blank: no material
    EXPECT_EQ(stored_secret_keys().size(), 1u);
    env_.set("RUVODEV_LLM_SECRET", "k1")
        .set("RUVODEV_LLM_SECRET_PREVIOUS", " k1 ");  // the same after trimming
    EXPECT_EQ(stored_secret_keys().size(), 1u + 1u);
    env_.set("RUVODEV_LLM_SECRET_PREVIOUS", "\xff\xfe");  // not Unicode
    EXPECT_EQ(stored_secret_keys().size(), 2u);
    env_.set("RUVODEV_LLM_SECRET_PREVIOUS", "k0").set("RUVODEV_SECRET_FALLBACK_PHRASE", "fallback");
    EXPECT_EQ(stored_secret_keys().size(), 4u);
    env_.set("RUVODEV_SECRET_FALLBACK_PHRASE", "非ASCII");  // the phrase is ASCII text
    EXPECT_EQ(stored_secret_keys().size(), 3u);
    // The first key seals; the order of the others does not change what opens.
    EXPECT_NE(stored_secret_keys()[0], stored_secret_keys()[1]);
}

TEST_F(StoredSecretTest, TheFallbackPhraseAloneSealsAndOpens) {
    env_.set("DATABASE_URL", nullptr).set("RUVODEV_SECRET_FALLBACK_PHRASE", "deployment-phrase");
    std::string sealed = seal_stored_secret("s3cret");
    EXPECT_EQ(opened(sealed), "s3cret");
}

TEST_F(StoredSecretTest, WithoutKeyMaterialNothingSealsOrOpens) {
    std::string sealed = seal_stored_secret("s3cret");
    env_.set("DATABASE_URL", nullptr);
    EXPECT_TRUE(stored_secret_keys().empty());
    EXPECT_EQ(seal_stored_secret("s3cret"), "");
    EXPECT_EQ(kind_of(sealed), OpenedSecret::Kind::Unreadable);
    EXPECT_EQ(opened(" clear "), "clear");
    // A saver gets a refusal, not an empty column.
    auto saved = seal_secret_for_save("s3cret");
    ASSERT_FALSE(saved);
    auto* e = std::get_if<ApiError>(&saved.error().value);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->status, 500);
}

TEST(MaskSecret, ShowsOnlyTheEndsOfLongSecrets) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"   ", ""},
        {"a", "••••"},
        {"abcdefgh", "••••"},  // 8 characters
        {"abcdefghi", "abc••••fghi"},
        {"  abcdefghi  ", "abc••••fghi"},
        {"一二三四五六七八九", "一二三••••六七八九"},  // counted and cut by characters
        {"一二三四五六七八", "••••"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(mask_secret(in), out) << in;
}

TEST(MaskedSubmission, IsRecognisedInEveryShownForm) {
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {"  ", false},
        {"ab**cd", false},
        {"***", true},
        {"•••", true},
        {"*•*", true},
        {"abc••••fghi", true},
        {"x••••", true},
        {"ab•••cd", false},  // three bullets in a row are not the mask
        {"已加密保存", true},
        {"已加密保存（点击修改）", true},
        {"已安全加密保存", true},
        {"密钥已加密保存", false},
        {"*", true},
        {"* *", false},  // the space is neither mark
        {" *** ", true},
        {"real-secret", false},
    };
    for (const auto& [in, masked] : cases) EXPECT_EQ(is_masked_secret(in), masked) << in;
}

TEST_F(StoredSecretTest, SavingAFormMergesTheSubmittedSecret) {
    const std::string stored = " " + std::string(kV2AppSecret) + " ";
    EXPECT_EQ(resolve_secret_update(stored, std::nullopt, false), kV2AppSecret);
    EXPECT_EQ(resolve_secret_update(stored, "  ", false), kV2AppSecret);
    EXPECT_EQ(resolve_secret_update(stored, "app••••值", false), kV2AppSecret);
    EXPECT_EQ(resolve_secret_update(stored, "已加密保存", false), kV2AppSecret);
    EXPECT_EQ(resolve_secret_update(stored, "new-secret", true), "");  // clearing wins
    EXPECT_EQ(resolve_secret_update(stored, std::nullopt, true), "");
    std::string replaced = resolve_secret_update(stored, " new-secret ", false);
    EXPECT_TRUE(replaced.starts_with("enc:v2:"));
    EXPECT_EQ(opened(replaced), "new-secret");
}

TEST_F(StoredSecretTest, AFailedRandomSourceFailsTheSaveInsteadOfClearingTheSecret) {
    RandomBytes broken = [](unsigned char*, std::size_t) { return false; };
    // The bare functions signal the failure only by the empty text...
    EXPECT_EQ(seal_stored_secret("s3cret", broken), "");
    EXPECT_EQ(resolve_secret_update(kV2AppSecret, "s3cret", false, broken), "");
    // ...which the savers' functions turn into a refusal.
    auto sealed = seal_secret_for_save("s3cret", broken);
    ASSERT_FALSE(sealed);
    auto* e = std::get_if<ApiError>(&sealed.error().value);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->status, 500);
    EXPECT_EQ(e->message, kSecretSealFailed.message);
    auto merged = resolve_secret_update_for_save(kV2AppSecret, "s3cret", false, broken);
    ASSERT_FALSE(merged);
    // Saves that seal nothing are not affected by the random source.
    const std::pair<std::optional<std::string_view>, bool> untouched[] = {
        {std::nullopt, false}, {"  ", false}, {"abc••••fghi", false}, {"s3cret", true}, {std::nullopt, true}};
    for (const auto& [submitted, clear] : untouched) {
        auto r = resolve_secret_update_for_save(kV2AppSecret, submitted, clear, broken);
        ASSERT_TRUE(r) << submitted.value_or("(none)");
        EXPECT_EQ(*r, clear ? "" : kV2AppSecret);
    }
    EXPECT_EQ(seal_secret_for_save("  ", broken).value(), "");
    EXPECT_EQ(seal_secret_for_save(kV1Legacy, broken).value(), kV1Legacy);
    // With a working source the same save stores the sealed secret.
    auto ok = resolve_secret_update_for_save(kV2AppSecret, "s3cret", false);
    ASSERT_TRUE(ok);
    EXPECT_EQ(opened(*ok), "s3cret");
}

}  // namespace
}  // namespace tessaro
