#pragma once
// The sources of a terminal package's listing: the package row with its device type, its stored
// file, its file and background documents of the older system, and its archived file in the optional
// asset store (a row of nulls where the store does not exist).

#include <string>
#include <string_view>

namespace tessaro::records {

// "FROM ... " joining p (package), t (device type), f (stored file), doc, cover and arc (archive).
std::string package_from_clause(bool asset_store_exists);

// The columns of a package's list entry, in their order.
extern const std::string_view kPackageListColumns;

}  // namespace tessaro::records
