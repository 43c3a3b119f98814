#pragma once
// The face library and terminal package figures: an archive of 2,000 photos (about 60 MiB) imported
// twice, the face export of the organisations of 1,000 and 10,000 accounts streamed to the end, and a
// package of 128 MiB uploaded, downloaded whole and as a tail range; with how far tessaro's resident
// memory rose above its start while each ran. They run last: they leave photos and a package in the
// organisations.

#include <string>

#include "core/db/pool.hpp"
#include "driver/options.hpp"
#include "driver/report.hpp"

namespace tessaro::bench {

// Adds "faces.import", "faces.import_again", "faces.export_small", "faces.export_large",
// "packages.upload", "packages.download", "packages.tail" and their "memory.*" figures. Returns an
// error text, or "" when every step answered as it should.
std::string measure_faces_and_packages(const Options& o, const db::DbPool& pool, const std::string& small_token,
                                       const std::string& large_token, Report& report);

}  // namespace tessaro::bench
