#pragma once
// A workbook package (.xlsx) opened from memory under fixed limits, all tested against the sizes the
// archive declares before anything is inflated: at most 4000 entries and 128 MiB in all; one XML part
// is read only up to 16 MiB and one picture up to 4 MiB. A part that is absent, too large, damaged or
// (for text) not UTF-8 reads as absent.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/zip/zip_reader.hpp"

namespace tessaro::xlsx {

inline constexpr std::uint64_t kMaxPackageEntries = 4000;
inline constexpr std::uint64_t kMaxPackageDeclaredBytes = 134217728;  // 128 MiB
inline constexpr std::uint64_t kMaxXmlPartBytes = 16777216;           // 16 MiB
inline constexpr std::uint64_t kMaxPicturePartBytes = 4194304;        // 4 MiB

inline constexpr std::string_view kUnreadablePackage = "无法解析 .xlsx 文件，请确认上传的是标准 Excel (.xlsx) 格式";
inline constexpr std::string_view kTooManyEntries = "表格压缩包内条目过多";
inline constexpr std::string_view kPackageTooLarge = "表格解压后体积超过安全限制（128 MB）";

class Package {
public:
    // Fails with one of the three texts above. `bytes` must outlive the package.
    static std::expected<Package, std::string_view> open(std::string_view bytes);

    // The part of exactly that name, else the first whose name matches it ignoring ASCII case.
    std::optional<std::string> read_text(std::string_view part) const;
    std::optional<std::string> read_bytes(std::string_view part) const;

private:
    explicit Package(zip::ZipReader zip) : zip_(std::move(zip)) {}
    std::optional<std::string> read_part(std::string_view part, std::uint64_t limit) const;
    zip::ZipReader zip_;
};

}  // namespace tessaro::xlsx
