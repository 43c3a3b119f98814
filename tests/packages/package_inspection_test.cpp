// The inspection of uploaded terminal packages: which kind a file is, the rules of its kind, the
// ESP-IDF descriptor, the binary Android manifest and the derived version and description.
#include <gtest/gtest.h>

#include "core/zip/zip_writer.hpp"
#include "packages/android_manifest.hpp"
#include "packages/esp_descriptor.hpp"
#include "packages/package_fixtures.hpp"
#include "packages/package_inspection.hpp"
#include "packages/package_upload.hpp"
#include "support/workbook_fixtures.hpp"

namespace tessaro::packages {
namespace {

using namespace tessaro::testing;

// Turns both outcomes into one string, such as "413 ..." for a refusal, so a table can hold them.
// The error has to be an ApiError; std::get throws on another alternative.
std::string message_of(const Result<DetectedPackageInfo>& r) {
    if (r) return "accepted";
    const auto& e = std::get<ApiError>(r.error().value);
    return std::to_string(e.status) + " " + std::string(e.message);
}

// Built from the shared message constants, so the tables check which refusal is chosen and not its
// wording.
const std::string kApkRefused = "400 " + std::string(kBadApk.message);
const std::string kEspRefused = "400 " + std::string(kBadFirmware.message);

// An Android package of exactly `size` bytes: the manifest and a stored filler entry.
std::string apk_of_size(std::size_t size) {
    auto build = [](std::size_t filler) {
        return *zip::write_zip({{"AndroidManifest.xml", android_manifest()}, {"assets/filler.bin", std::string(filler, 'f'), false}});
    };
    // The filler is stored uncompressed, so each of its bytes adds exactly one to the archive.
    // Measuring the archive with an empty filler gives the overhead to subtract. The requested
    // size must be at least that overhead, otherwise the unsigned subtraction wraps around.
    std::size_t overhead = build(0).size();
    return build(size - overhead);
}

// Recognised bytes choose the refusal: firmware called "fw.apk" gets the firmware message, a ZIP
// called "app.bin" the Android one. Unrecognised text follows its ending, so "a.bin" gets the
// firmware message, but three bytes are too few for that and get the Android one. The name limit
// counts characters: 246 Chinese ones take 738 bytes in UTF-8 and still pass with ".bin" as 250.
TEST(PackageKinds, TheBytesDecideTheKindAndTheNameMustFitIt) {
    std::string apk = make_apk(android_manifest());
    std::string esp = esp_image();
    struct Case {
        const char* story;
        std::string name;
        std::string content;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"an Android package", "app.apk", apk, "accepted"},
        {"the ending in capitals", "APP.APK", apk, "accepted"},
        {"a firmware image", "fw.bin", esp, "accepted"},
        {"firmware named as a package", "fw.apk", esp, kEspRefused},
        {"a package named as firmware", "app.bin", apk, kApkRefused},
        {"ten bytes of text named as firmware", "a.bin", "0123456789", kEspRefused},
        {"ten bytes of text named as a package", "a.apk", "0123456789", kApkRefused},
        {"three bytes", "a.bin", "abc", kApkRefused},
        {"another ending", "a.txt", "0123456789", kApkRefused},
        {"no name, firmware bytes", "", esp, kEspRefused},
        {"no name, other bytes", "", apk, kApkRefused},
        {"a browser's fake path", "C:\\fakepath\\app.apk", apk, kApkRefused},
        {"a folder", "dir/app.apk", apk, kApkRefused},
        {"a tab", "app\t.apk", apk, kApkRefused},
        {"a control character in firmware's name", "f\x7fw.bin", esp, kEspRefused},
        {"250 characters", std::string(246, 'a') + ".apk", apk, "accepted"},
        {"251 characters", std::string(247, 'a') + ".apk", apk, kApkRefused},
        {"250 Chinese characters", [] { std::string s; for (int i = 0; i < 246; ++i) s += "包"; return s + ".bin"; }(), esp, "accepted"},
        {"a name that is not text", "app\xff.apk", apk, kApkRefused},
        {"a ZIP without a manifest", "app.apk", make_apk(std::nullopt), kApkRefused},
        {"a manifest below a folder only", "app.apk", make_apk(std::nullopt, {{"res/AndroidManifest.xml", android_manifest()}}), kApkRefused},
        {"the ZIP signature and nothing readable", "app.apk", "PK\x03\x04" + std::string(100, '\0'), kApkRefused},
        {"firmware without its descriptor", "fw.bin", "\xE9" + std::string(100, '\0'), kEspRefused},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(detect_package(c.name, c.content)), c.expected) << c.story;
}

// Each limit is tried at its exact value and one byte above. The 413 messages are spelled out
// here, so a change of limit or wording shows up.
TEST(PackageKinds, SizeLimitsAcceptTheLimitItself) {
    EXPECT_EQ(message_of(detect_package("fw.bin", esp_image({.size = kMaxFirmwareBytes}))), "accepted");
    EXPECT_EQ(message_of(detect_package("fw.bin", esp_image({.size = kMaxFirmwareBytes + 1}))), "413 ESP32 固件不能超过 16 MiB");
    std::string apk = apk_of_size(kMaxApkBytes);
    // Confirms that the helper hit the size exactly; without this, the next check could pass below
    // the limit.
    ASSERT_EQ(apk.size(), kMaxApkBytes);
    EXPECT_EQ(message_of(detect_package("big.apk", apk)), "accepted");
    apk = apk_of_size(kMaxApkBytes + 1);
    EXPECT_EQ(message_of(detect_package("big.apk", apk)), "413 APK 不能超过 128 MiB");
}

TEST(PackageInspection, TheResultKeepsTheNameAsSentAndDigestsTheBytes) {
    std::string esp = esp_image();
    // The capitals show that the ending is matched without regard to case while the reported name
    // stays as sent.
    auto inspected = inspect_apk_upload("FW.BIN", esp);
    ASSERT_TRUE(inspected);
    EXPECT_EQ(inspected->file_name, "FW.BIN");
    // SHA-256 has 32 bytes, written as 64 hexadecimal digits.
    EXPECT_EQ(inspected->sha256.size(), 64u);
    EXPECT_EQ(inspected->detected.install_type, 2);
    // The result points into the caller's buffer, so the uploaded bytes must outlive it.
    EXPECT_EQ(inspected->content.data(), esp.data());  // not copied
}

TEST(EspDescriptor, FieldsAreReadWhereTheImageReachesThem) {
    auto full = parse_esp_app_descriptor(esp_image());
    ASSERT_TRUE(full);
    EXPECT_EQ(detected_json(*full).dump(),
              R"j({"compile_date":"Mar  1 2026","compile_time":"10:20:30","idf_version":"v5.3.1","install_type":2,)j"
              R"j("project_name":"edge-attendance","raw_version":"v1.4.2","suggested_description":)j"
              R"j("ESP32-P4 边缘考勤固件 v1.4.2 (edge-attendance · ESP-IDF v5.3.1 · Mar  1 2026)","version":"1.4.2"})j");

    // With 150 bytes the time and date fields are complete, ending at 128 and 144. The last field
    // starts at 144 and would end at 176. Its text "v5.3.1" fits into the six bytes left, yet the
    // field is treated as absent, because it is not there in full. The description then leaves
    // that piece out.
    auto short_image = parse_esp_app_descriptor(esp_image({.size = 150}));
    ASSERT_TRUE(short_image);
    EXPECT_FALSE(short_image->idf_version);
    EXPECT_EQ(short_image->compile_time, "10:20:30");
    EXPECT_EQ(short_image->suggested_description, "ESP32-P4 边缘考勤固件 v1.4.2 (edge-attendance · Mar  1 2026)");

    // With no details left, the description loses its parentheses too.
    auto bare = parse_esp_app_descriptor(esp_image({.project_name = "", .date = "", .idf_version = ""}));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->suggested_description, "ESP32-P4 边缘考勤固件 v1.4.2");
    // A version of blanks counts as none, and without a version no description is suggested
    // although the project name is there.
    auto no_version = parse_esp_app_descriptor(esp_image({.version = "  "}));
    ASSERT_TRUE(no_version);
    EXPECT_FALSE(no_version->raw_version);
    EXPECT_FALSE(no_version->suggested_description);

    // The fixture raises small sizes to 64, so an image of 63 bytes has to be cut by hand.
    EXPECT_FALSE(parse_esp_app_descriptor(esp_image().substr(0, 63)));
    std::string wrong_magic = esp_image();
    // Clears the second byte of the magic number at offset 32, leaving the rest of the image
    // valid.
    wrong_magic[33] = 0;
    EXPECT_FALSE(parse_esp_app_descriptor(wrong_magic));
}

// A field ends at its first NUL and is then trimmed. Invalid UTF-8, a control character or nothing
// before the NUL gives no text, rather than a partial or empty one.
TEST(EspDescriptor, FieldTextRules) {
    EXPECT_EQ(read_descriptor_text(std::string(32, '7')), std::string(32, '7'));  // no NUL: the whole field
    EXPECT_EQ(read_descriptor_text(std::string(" 1.0 \0junk", 10)), "1.0");
    EXPECT_FALSE(read_descriptor_text(std::string("1.\xff", 3)));
    EXPECT_FALSE(read_descriptor_text("1.\x01"));
    EXPECT_FALSE(read_descriptor_text(std::string("\0abc", 4)));
    // A long normalised version is kept raw only.
    auto long_version = parse_esp_app_descriptor(esp_image({.version = "v2026.03.01-build-0042"}));
    // Without its "v" the version has 21 characters, one more than the 20 that the upload form
    // accepts. Both the version and the description built on it are therefore left out.
    ASSERT_TRUE(long_version);
    EXPECT_EQ(long_version->raw_version, "v2026.03.01-build-0042");
    EXPECT_FALSE(long_version->version);
    EXPECT_FALSE(long_version->suggested_description);
}

// The same facts must come out of both pool layouts, which store lengths and characters
// differently. The version name is kept raw here; shortening it to "2.3.1" is not the manifest
// reader's work.
TEST(AndroidManifest, FactsOfBothPoolEncodings) {
    for (bool utf8 : {false, true}) {
        auto facts = parse_android_manifest(android_manifest({.version_name = "v2.3.1-release", .utf8_pool = utf8}));
        ASSERT_TRUE(facts) << utf8;
        EXPECT_EQ(facts->package, "com.example.attendance");
        EXPECT_EQ(facts->version_name, "v2.3.1-release");
        EXPECT_EQ(facts->version_code, 231u);
        EXPECT_EQ(facts->min_sdk, 24u);
        EXPECT_EQ(facts->target_sdk, 33u);
    }
    // Chinese text in a UTF-16 pool, including a character beyond the basic plane.
    auto wide = parse_android_manifest(android_manifest({.version_name = "版本𠀀"}));
    // The last character is U+20000, held in the pool as two surrogate units that the reader has
    // to join again.
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->version_name, "版本𠀀");
}

TEST(AndroidManifest, AttributesByNameOrIdAndTheirValueTypes) {
    // Without a resource map the names decide; integers may come as text; a resource reference gives
    // no version.
    auto facts = parse_android_manifest(binary_xml({
        {"manifest",
         {{"package", 0, 0x03, " com.a "},
          {"versionCode", 0, 0x03, "+42"},
          {"versionName", 0, 0x01, std::nullopt, 0x7F0B0001}}},
        {"uses-sdk", {{"minSdkVersion", 0, 0x11, std::nullopt, 0x1A}, {"targetSdkVersion", 0, 0x03, "4294967296"}}},
    }));
    // Blanks around the package name are trimmed and a plus sign before a number is accepted. The
    // minimum SDK is given as type 0x11 with the value 0x1A, which is 26. The target SDK is 2 to
    // the 32nd, one more than an unsigned 32-bit number holds.
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->package, "com.a");
    EXPECT_EQ(facts->version_code, 42u);
    EXPECT_FALSE(facts->version_name);
    EXPECT_EQ(facts->min_sdk, 26u);
    EXPECT_FALSE(facts->target_sdk);  // beyond 32 bits
    // A later occurrence of a fact replaces the earlier one, also with none.
    auto replaced = parse_android_manifest(binary_xml({
        {"manifest", {{"versionName", kResVersionName, 0x03, "1.0"}}},
        {"manifest", {{"versionName", kResVersionName, 0x03, "\x01"}}},
    }));
    // The second version name is a control character, which reads as no text and still displaces
    // "1.0".
    ASSERT_TRUE(replaced);
    EXPECT_FALSE(replaced->version_name);
    // No manifest element: no facts.
    EXPECT_FALSE(parse_android_manifest(binary_xml({{"uses-sdk", {{"minSdkVersion", kResMinSdk, 0x10, std::nullopt, 21}}}})));
    EXPECT_FALSE(parse_android_manifest("<manifest package=\"com.a\"/>"));
    EXPECT_FALSE(parse_android_manifest(""));
}

// Both documents are valid ones with a few bytes overwritten, so everything around the damage
// stays as the reader expects. Damage to the pool costs all facts, not just the strings it
// touches.
TEST(AndroidManifest, BrokenPoolsGiveNoFacts) {
    std::string doc = android_manifest();
    // The pool chunk starts at 8; its string count is at 16.
    std::string too_many = doc;
    // The count is stored low byte first, so 01 00 01 00 is 1 + 65,536. An offset table of that
    // length would take 262,148 bytes, far more than the document has.
    too_many[16] = 0x01;
    too_many[17] = 0x00;
    too_many[18] = 0x01;  // 65,537
    too_many[19] = 0x00;
    EXPECT_FALSE(parse_android_manifest(too_many));
    // The first string's length runs past its chunk.
    std::string runaway = doc;
    // The start of the strings is the pool's field at offset 20, hence 28 in the document. Two of
    // its four bytes are enough for a pool this small.
    std::uint32_t strings_start = static_cast<unsigned char>(doc[28]) | static_cast<unsigned char>(doc[29]) << 8;
    // That start counts from the pool chunk, which itself lies behind the 8-byte document header.
    std::size_t first = 8 + strings_start;
    // Gives the UTF-16 string a length of 0x7FFF, or 32,767 units. The high bit stays clear, so
    // this is still a plain one-unit length.
    runaway[first] = static_cast<char>(0xFF);
    runaway[first + 1] = 0x7F;
    EXPECT_FALSE(parse_android_manifest(runaway));
    // Fewer bytes than the 28 of a pool header.
    EXPECT_FALSE(read_string_pool(std::string(23, '\0')));
}

// A folder counts as an ABI when a file lies somewhere below it: two files name arm64-v8a once,
// and the nested x86 file counts. The bare folder entry, the file directly in "lib", the empty
// folder name and the capital "Lib" add nothing.
TEST(AndroidPackage, FactsFlavorAbisAndDescription) {
    std::string manifest = android_manifest();
    auto apk = make_apk(manifest, {{"lib/arm64-v8a/libx.so", "x"},
                                   {"lib/arm64-v8a/liby.so", "y"},
                                   {"lib/x86/sub/libz.so", "z"},
                                   {"lib/armeabi-v7a/", ""},
                                   {"lib/readme.txt", "r"},
                                   {"lib//liba.so", "a"},
                                   {"Lib/mips/libm.so", "m"}});
    auto info = detect_package("app.apk", apk);
    ASSERT_TRUE(info);
    EXPECT_EQ(detected_json(*info).dump(),
              R"j({"abis":["arm64-v8a","x86"],"install_type":1,"min_sdk":24,"package_name":"com.example.attendance",)j"
              R"j("raw_version":"2.3.1","suggested_description":"考勤终端 Android 安装包 (v2.3.1 · build 231 · arm64-v8a/x86)",)j"
              R"j("target_sdk":33,"version":"2.3.1","version_code":231})j");

    // The ABIs come out sorted, not in the order of the archive's entries.
    auto two_abis = detect_package("a.apk", make_apk(manifest, {{"lib/armeabi-v7a/l.so", ""}, {"lib/arm64-v8a/l.so", ""}}));
    ASSERT_TRUE(two_abis);
    EXPECT_EQ(two_abis->suggested_description, "考勤终端 Android 安装包 (v2.3.1 · build 231 · arm64-v8a/armeabi-v7a)");

    // The suffix does two jobs: it is dropped from the version and sets the flavor. With neither a
    // version code nor libraries, the parentheses hold the version alone.
    auto kiosk = detect_package("a.apk", make_apk(android_manifest({.version_name = "v3.0.0-kiosk", .version_code = std::nullopt})));
    ASSERT_TRUE(kiosk);
    EXPECT_EQ(kiosk->version, "3.0.0");
    EXPECT_EQ(kiosk->flavor, "kiosk");
    EXPECT_EQ(kiosk->suggested_description, "考勤终端 专机版 安装包 (v3.0.0)");

    // The version name has no suffix here, so the package name alone decides the flavor. The same
    // holds for the kiosk package below.
    auto store = detect_package("a.apk", make_apk(android_manifest({.package = "com.pellorin.door", .version_name = "3.0.0"})));
    ASSERT_TRUE(store);
    EXPECT_EQ(store->flavor, "store");
    EXPECT_EQ(store->suggested_description, "考勤终端 商店版 安装包 (v3.0.0 · build 231)");
    auto kiosk_package = detect_package("a.apk", make_apk(android_manifest({.package = "com.pellorin.door.kiosk"})));
    ASSERT_TRUE(kiosk_package);
    EXPECT_EQ(kiosk_package->flavor, "kiosk");

    // Nothing is stripped from this name, and its 22 characters exceed the limit, so it survives
    // as the raw version alone.
    auto long_version = detect_package("a.apk", make_apk(android_manifest({.version_name = "2.3.1-nightly-20260301"})));
    ASSERT_TRUE(long_version);
    EXPECT_EQ(long_version->raw_version, "2.3.1-nightly-20260301");
    EXPECT_FALSE(long_version->version);
    EXPECT_FALSE(long_version->suggested_description);
}

TEST(AndroidPackage, AnUnreadableManifestLeavesOnlyTheKindAndAbis) {
    // Text instead of binary XML, a pool that breaks, and an entry that cannot be opened.
    std::string broken_pool = android_manifest();
    // The default manifest has fewer than 256 strings, so bytes 17 and 19 are already zero and two
    // writes suffice to claim 65,537.
    broken_pool[16] = 0x01;
    broken_pool[18] = 0x01;
    // The entry is still listed in the archive, so the file passes as an Android package although
    // its manifest cannot be unpacked.
    auto unopenable = stored_entry("AndroidManifest.xml", android_manifest());
    unopenable.method = 97;
    std::vector<std::string> packages = {
        make_apk(std::string("<manifest package=\"com.a\"/>"), {{"lib/x86/a.so", ""}}),
        make_apk(broken_pool, {{"lib/x86/a.so", ""}}),
        make_zip({unopenable, stored_entry("lib/x86/a.so", "")}),
    };
    for (const auto& apk : packages) {
        auto info = detect_package("a.apk", apk);
        ASSERT_TRUE(info);
        // Exact JSON shows that unknown facts are absent keys, not nulls.
        EXPECT_EQ(detected_json(*info).dump(), R"j({"abis":["x86"],"install_type":1})j");
    }
}

// Blanks go first, including the wide U+3000, then a leading "v" of either case, then one known
// suffix. The suffix goes in the cases where digits and dots precede it: "1.4.2- STORE " becomes
// "1.4.2", but "1.2-beta-release" stays whole and "vNext-debug" loses just its "v".
TEST(PackageVersions, Normalisation) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {" V1.4.2-Release ", "1.4.2"}, {"1.4.2-kiosk", "1.4.2"}, {"1.4.2- STORE ", "1.4.2"}, {"v1.0-debug", "1.0"},
        {"2.0.0-rc1", "2.0.0-rc1"},   {"1.2-beta-release", "1.2-beta-release"}, {"vNext-debug", "Next-debug"},
        {"v", ""},                    {"-release", "-release"}, {"　v3\u3000", "3"}, {"V 2 ", "2"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_package_version(c.in), c.out) << c.in;
    // The word is found in any mix of cases but has to be complete.
    EXPECT_TRUE(mentions_kiosk("3.0-KiOsK"));
    EXPECT_FALSE(mentions_kiosk("3.0-kios"));
}

}  // namespace
}  // namespace tessaro::packages
