#pragma once
// The writers of the face photo library's photos, deletions and revisions (the open interface's save of
// feature vectors beside a photo draws its revision under the same lock). They run inside the caller's
// transaction and leave the commit to it. Every photo change and every deletion takes a new revision from the shared sequence,
// so readers that follow the revision see each change; quality-only updates keep the revision.
//
// Revisions of one organisation become visible in the order they were taken: each writer first takes
// the organisation's face-revision lock (LockScope::face_revisions), which its transaction holds to the
// commit. Readers that page the library by revision (the terminals' face sync, the open face sync)
// therefore never see a revision commit below one they have already passed. The lock is taken before
// the profile's row lock; a transaction that writes several profiles holds it from its first write on,
// so it should take the locks of its later rows before its first face write where it can.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "lcd_face/face_photo.hpp"

namespace tessaro::lcd_face {

// Stores the user's photo and avatar. True when a new photo was written; false when the stored one was
// kept: an automatic source never replaces a live photo that an operator gave, and the same photo
// again only refreshes its quality verdict. A quality word outside the known eight is stored as
// "unverified".
Result<bool> store_face_profile(db::Executor& tx, std::int32_t org_num, std::int32_t user_id, std::string_view source,
                                std::string_view source_url_hash, const ValidatedPhoto& photo,
                                std::string_view quality_status, std::optional<float> quality_score,
                                std::string_view error_reason);

// Turns the live profiles of these users into tombstones (photo emptied, "consent_revoked", new
// revision); the avatars stay. Returns how many changed; an empty list runs no statement.
Result<std::uint64_t> delete_face_profile(db::Executor& tx, std::int32_t org_num, const std::vector<std::int32_t>& user_ids);

// Gives the profiles of these users, live ones and tombstones, a new revision and changes nothing else,
// so that readers following the library learn that the account behind a profile changed (disabled,
// deleted or enabled again: a face of an unusable account reads as deleted). Returns how many changed;
// an empty list runs no statement.
Result<std::uint64_t> bump_face_revisions(db::Executor& tx, std::int32_t org_num, const std::vector<std::int32_t>& user_ids);

// Takes the organisation's face-revision lock in the caller's transaction (both writers do). A writer
// of revisions outside this file takes it before it draws one.
Result<void> lock_face_revisions(db::Executor& tx, std::int32_t org_num);

}  // namespace tessaro::lcd_face
