// The built executables carry the names, versions and icon of the installation: read back from the
// files themselves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "support/pe_resources.hpp"

namespace vorn::testing {
namespace {

// An unset and an empty variable are treated alike. The exception ends the calling test as failed,
// with the hint as its message.
std::string built(const char* name) {
    const char* dir = std::getenv("TESSARO_WINDOWS_BUILD_DIR");
    if (!dir || !*dir) throw std::runtime_error("TESSARO_WINDOWS_BUILD_DIR is not set: run the tests with scripts/test.sh");
    return std::string(dir) + "/" + name;
}

// A fixed version packs two 16-bit parts into each 32-bit half: 2026 and 12 give 0x07EA000C, 15
// and 2 give 0x000F0002. These must change together with the version text compared in
// expect_version.
constexpr std::uint32_t kVersionHigh = (2026u << 16) | 12u;
constexpr std::uint32_t kVersionLow = (15u << 16) | 2u;

// The ASSERT lines guard the at() and v-> accesses after them. A failed one leaves only this
// helper, so the calling test still runs its remaining checks.
void expect_version(const PeImage& image, const char* description) {
    ASSERT_TRUE(image.resources.contains(kResourceVersion));
    ASSERT_TRUE(image.resources.at(kResourceVersion).contains(1));
    auto v = read_version_resource(image.resources.at(kResourceVersion).at(1));
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->strings["FileDescription"], description);
    EXPECT_EQ(v->strings["ProductName"], "VORN Time Attendance");
    EXPECT_EQ(v->strings["FileVersion"], "2026.12.15.2");
    EXPECT_EQ(v->strings["ProductVersion"], "2026.12.15.2");
    EXPECT_EQ(v->file_version_ms, kVersionHigh);
    EXPECT_EQ(v->file_version_ls, kVersionLow);
    EXPECT_EQ(v->product_version_ms, kVersionHigh);
    EXPECT_EQ(v->product_version_ls, kVersionLow);
}

TEST(WindowsExecutables, TheServiceIsA64BitWindowlessProgramWithItsVersionAndNoManifest) {
    PeImage image = read_pe_image(built("VORNTimeService.exe"));
    EXPECT_EQ(image.machine, 0x8664) << "x64";
    EXPECT_EQ(image.subsystem, 2) << "the Windows subsystem: no console";
    expect_version(image, "VORN Time Windows Service");
    EXPECT_FALSE(image.resources.contains(kResourceManifest));
}

TEST(WindowsExecutables, TheTrayProgramCarriesItsVersionNoManifestAndOneIcon) {
    PeImage image = read_pe_image(built("VORNTimeHelper.exe"));
    EXPECT_EQ(image.machine, 0x8664);
    EXPECT_EQ(image.subsystem, 2);
    expect_version(image, "VORN Time Windows Service Helper");
    EXPECT_FALSE(image.resources.contains(kResourceManifest)) << "it never asks for elevation itself";

    ASSERT_TRUE(image.resources.contains(kResourceGroupIcon));
    ASSERT_EQ(image.resources.at(kResourceGroupIcon).size(), 1u);
    ASSERT_TRUE(image.resources.at(kResourceGroupIcon).contains(1)) << "icon resource 1";
    const std::string& group = image.resources.at(kResourceGroupIcon).at(1);
    // A group icon is a 6-byte header followed by one 14-byte entry per image, so 20 bytes mean
    // exactly one entry.
    ASSERT_EQ(group.size(), 6u + 14u) << "one image";
    // Going through unsigned char matters: where char is signed, the height 236 would otherwise
    // read as -20.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(group[i]); };
    EXPECT_EQ(byte(2) | (byte(3) << 8), 1) << "an icon";
    EXPECT_EQ(byte(4) | (byte(5) << 8), 1) << "one image";
    // The entry has a single byte for the width, in which 256 does not fit and is written as 0.
    EXPECT_EQ(byte(6), 0) << "width 256";
    EXPECT_EQ(byte(7), 236);
    EXPECT_EQ(byte(12) | (byte(13) << 8), 32) << "32 bits per pixel";
    // The last field of the entry is the id of the icon resource that holds the picture, which
    // links the group to the data looked up below.
    std::uint32_t icon_id = byte(18) | (byte(19) << 8);

    ASSERT_TRUE(image.resources.contains(kResourceIcon));
    ASSERT_EQ(image.resources.at(kResourceIcon).size(), 1u);
    const std::string& png = image.resources.at(kResourceIcon).at(icon_id);
    // 33 bytes are the 8-byte signature plus the complete IHDR chunk: length 4, type 4, data 13,
    // checksum 4. The fixed offsets below all lie within them.
    ASSERT_GE(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // PNG numbers are big-endian, unlike those of the icon group. Width is at 16 and height at 20,
    // directly after the chunk type.
    auto be32 = [&](std::size_t at) {
        return (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at])) << 24) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8) |
               static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(be32(16), 256u);
    EXPECT_EQ(be32(20), 236u);
    EXPECT_EQ(static_cast<int>(png[24]), 8) << "8 bits per channel";
    EXPECT_EQ(static_cast<int>(png[25]), 6) << "RGBA: 32 bits per pixel";
}

}  // namespace
}  // namespace vorn::testing
