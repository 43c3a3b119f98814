#pragma once
// The one view through which every reader sees a terminal package (its row, device type, stored file
// or archived file, and background), and the row lock that every writer of a package takes, which
// compares the revision the client last saw (the row version) byte for byte. Writers take the
// organisation's package lock first, then the row: always in that order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/errors.hpp"

namespace tessaro::packages {

inline constexpr ApiError kNoPackage{404, "安装包不存在"};
inline constexpr ApiError kStaleRevision{409, "安装包已更新，请刷新后重试"};

struct PackageView {
    std::int32_t id = 0;
    std::int32_t install_type = 0;
    std::string type_name;
    std::string version_code;  // trimmed
    std::string describe;
    std::optional<std::int64_t> create_time;
    std::int32_t present_code = 0;
    std::string revision;
    std::optional<std::string> file_name;
    std::optional<std::int64_t> size_bytes;  // none: the package has no stored file
    bool has_background = false;
    std::optional<std::int32_t> legacy_background_id;
    bool native = false;  // the content is in the package's own file row
    std::optional<std::string> archive_path;
    std::optional<std::string> sha256;
    std::optional<std::string> background;
    std::optional<std::string> legacy_background;
};

// The view's sources for this process: with the archive join when the older asset store exists.
Result<std::string> package_sources(const db::DbPool& pool);

// The package of the organisation; 404 "安装包不存在" when there is none (or its device type is gone).
Result<PackageView> load_package(db::Executor& tx, std::int32_t org_num, std::int32_t id, std::string_view sources);

// Locks the package row for update and gives its install type; 404 when it is missing, 409 when its
// revision is not `revision`.
Result<std::int32_t> lock_package_row(db::Executor& tx, std::int32_t org_num, std::int32_t id, std::string_view revision);

}  // namespace tessaro::packages
