#pragma once
// The clean-up of capture pictures. A capture links to the legacy media row of its media id, or, when
// it has none, to the row named by the legacy file address in its picture link. Once captures are
// deleted, each of their pictures that no remaining capture, punch or legacy review-queue row of the
// organisation still links to is deleted too, in the same transaction.
//
// A link names picture M when it holds "/apikey.php/media/file/", then M in decimal (a leading "+" or
// zeros allowed, as the media routes read it), then "/", "?" or the end of the text: the signed form
// with its digest and the bare forms ".../file/9" and ".../file/9?..." alike, while the link of
// picture 123 never keeps picture 12.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/pool.hpp"

namespace tessaro::ta::strangers {

// The picture a deleted capture linked to, by its media id or its picture link (as stored).
std::optional<std::int64_t> capture_media_link(const std::optional<std::int64_t>& media_id,
                                               const std::string& snapshot_url);

// Deletes the organisation's media rows among the candidates (ids of 0 or below and repeats are
// dropped) that nothing links to; gives how many were deleted. The references are looked up for all
// candidates at once, one statement per linking table, so that the cost does not grow with the
// number of candidates times the number of punches. A database error is handed back unchanged.
db::DbResult<std::int64_t> delete_orphaned_capture_media(db::Executor& tx, std::int32_t org_num,
                                                         std::vector<std::int64_t> candidates);

}  // namespace tessaro::ta::strangers
