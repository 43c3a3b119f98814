#pragma once
// The open interface's face library routes: the change feed by revision, the single and batch saves,
// the delete that leaves a tombstone, and the download of a stored photo.
//
// The feed pages by the cursor (revision, employee id). Every face write takes the organisation's
// face-revision lock from drawing its revision to its commit, so a page never passes a revision that
// commits later; a face of an account that is disabled, deleted or not active reads as deleted, and
// the people area gives the profile a new revision whenever that changes, so the feed delivers it again.

#include "core/routes.hpp"

namespace tessaro::open_api::faces {

void register_routes(Routes& routes);

inline constexpr std::size_t kFaceBodyLimit = 4 * 1024 * 1024;
inline constexpr std::size_t kFaceBatchBodyLimit = 32 * 1024 * 1024;
inline constexpr std::size_t kMaxFaceBatch = 50;

}  // namespace tessaro::open_api::faces
