/*
 * Applies a batch of imported users, creating or updating accounts in one transaction, so one
 * refused row refuses the whole batch. check_rows trims and validates the rows; the passwords of
 * new accounts are then hashed before the transaction opens, so no lock is held during that slow
 * work. Rows are handled in order of their lower-cased login names: each takes its name lock, is
 * matched against the database, passes the department and role checks, and is written with its
 * photo and audit row. Hashes are used up one per new account.
 */
#include "users/user_import.hpp"

#include <algorithm>
#include <future>
#include <thread>
#include <unordered_set>

#include "core/auth/password.hpp"
#include "core/auth/session_token.hpp"
#include "core/blocking.hpp"
#include "core/db/locks.hpp"
#include "core/http/readers.hpp"
#include "core/pictures/data_url.hpp"
#include "core/text.hpp"
#include "lcd_face/face_photo.hpp"
#include "lcd_face/face_store.hpp"
#include "records/audit_writer.hpp"
#include "users/account_creation.hpp"
#include "users/account_guards.hpp"
#include "users/account_sessions.hpp"
#include "users/assignable_roles.hpp"

namespace tessaro::users {

namespace {

constexpr ApiError kDuplicateLogin{400, "文件中有重复登录账号"};
constexpr ApiError kBadBatchPassword{400, "新账号初始密码须至少 10 个字符且不超过 72 字节"};
constexpr ApiError kCannotSavePassword{500, "无法保存密码"};
constexpr std::string_view kChangedSincePreview = "账号已被使用或记录已变化，请重新载入导入预览";
constexpr ApiError kChanged{409, kChangedSincePreview};
constexpr ApiError kRoleOutOfRange{403, "导入包含不可分配的角色"};

// PostgreSQL gives a row a new xmin whenever a transaction rewrites it, so its text form serves as
// the version the client sends back. The name is compared without regard to case.
constexpr std::string_view kLockAccountByName = R"sql(
SELECT id, groupid, coalesce(default_code, 0), xmin::text
  FROM vorn_common.think_admin
 WHERE org_num = $1 AND lower(username) = lower($2) AND is_delete = 0
   FOR UPDATE)sql";

// The new role and the account's current one (which may be switched off) must both lie within what
// the actor may hand out.
const std::string kLockImportRoles = std::string(kAssignableRolesQuery) +
                                     " AND g.id IN ($3::int, $4::int) AND (g.status = 1 OR g.id = $5::int)"
                                     " ORDER BY g.id FOR SHARE OF g";

// An empty employee number keeps the stored one, whereas the other texts are overwritten even when
// empty.
constexpr std::string_view kUpdateAccount = R"sql(
UPDATE vorn_common.think_admin
   SET real_name = $3, card = $4, phone = $5, email = $6, "englishName" = $7, department_id = $8, groupid = $9,
       user_num = CASE WHEN $10 <> '' THEN $10 ELSE user_num END,
       last_time = extract(epoch FROM now())::int
 WHERE id = $1 AND org_num = $2)sql";


// A row's texts after trimming, and the key it is sorted and matched by.
struct CheckedRow {
    std::string username, real_name, card, phone, email, english_name, user_num;
    std::string key;  // the login name lower-cased
    // Points into the batch, which must outlive the checked rows and not be resized meanwhile.
    const ImportRow* row;
};

bool within(std::string_view s, std::size_t max_chars) { return text::char_count(s) <= max_chars; }

// Stops at the first bad row and returns no partial list. Repeats are found on the trimmed,
// lower-cased name, so Ann and ann in one file are duplicates.
Result<std::vector<CheckedRow>> check_rows(const std::vector<ImportRow>& rows) {
    std::vector<CheckedRow> checked;
    checked.reserve(rows.size());
    std::unordered_set<std::string> seen;
    for (const auto& r : rows) {
        CheckedRow c{text::trimmed(r.username), text::trimmed(r.real_name), text::trimmed(r.card), text::trimmed(r.phone),
                     text::trimmed(r.email), text::trimmed(r.english_name), text::trimmed(r.user_num.value_or("")), {}, &r};
        if (!auth::is_printable_text(c.username) || c.real_name.empty() || !within(c.real_name, 1000) ||
            !within(c.card, 255) || !within(c.english_name, 1000) || !within(c.phone, 20) || !within(c.email, 75))
            return std::unexpected(kCheckInput);
        c.key = text::to_lower_unicode(c.username);
        if (!seen.insert(c.key).second) return std::unexpected(kDuplicateLogin);
        checked.push_back(std::move(c));
    }
    return checked;
}

// One bcrypt hash, with its own salt, per new account. The work is shared among up to half of the
// pool for blocking work, so that a large batch finishes sooner without taking every thread from
// logins and other uploads.
Result<std::vector<std::string>> hash_new_passwords(const std::string& password, std::size_t count) {
    // hardware_concurrency may answer 0, hence the lower bound of 1. The count must be at least 1,
    // or the bounds of clamp would cross; the caller asks only when accounts are to be created.
    std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, count);
    std::vector<std::future<std::optional<std::vector<std::string>>>> parts;
    for (std::size_t w = 0; w < workers; ++w) {
        // The remainder goes to the first workers, one each: 10 hashes over 4 workers are split 3,
        // 3, 2, 2.
        std::size_t share = count / workers + (w < count % workers ? 1 : 0);
        // A packaged_task cannot be copied, so a shared pointer holds it and the submitted lambda
        // stays copyable.
        auto task = std::make_shared<std::packaged_task<std::optional<std::vector<std::string>>()>>([&password, share] {
            std::vector<std::string> hashes;
            for (std::size_t i = 0; i < share; ++i) {
                auto hash = auth::hash_password_now(password);
                // An empty optional reports a failed hash without an exception; the collecting
                // loop treats both kinds of failure alike.
                if (!hash) return std::optional<std::vector<std::string>>();
                hashes.push_back(std::move(*hash));
            }
            return std::optional<std::vector<std::string>>(std::move(hashes));
        });
        parts.push_back(task->get_future());
        submit_blocking([task] { (*task)(); });
    }
    // The order in which the parts are joined does not matter, as all hashes are made from the
    // same password.
    std::vector<std::string> hashes;
    bool ok = true;
    for (auto& part : parts) {
        // Every task is waited for, also after a failure: they read the password of this frame.
        try {
            auto done = part.get();
            if (!done) ok = false;
            else hashes.insert(hashes.end(), std::make_move_iterator(done->begin()), std::make_move_iterator(done->end()));
        } catch (...) {
            ok = false;
        }
    }
    if (!ok) return std::unexpected(kCannotSavePassword);
    return hashes;
}

// The role test of a row: skipped when the role stays; otherwise the new role must be assignable and
// enabled, and a current role must be one the actor could also give.
Result<void> check_import_role(db::Executor& tx, const auth::ResolvedIdentity& who, const CheckedRow& c,
                               std::optional<std::int32_t> account_id, std::optional<std::int32_t> current_role,
                               std::int32_t default_code) {
    std::int32_t role = c.row->role;
    if (account_id) {
        if (current_role == role) return {};
        if (*account_id == who.user_id || default_code == 1) return std::unexpected(auth::kNoPermission);
    }
    // Without a current role the new one fills both places of the IN list, so one row is expected:
    // a new account with role 5 needs 1 row, a change from 3 to 5 needs 2. A null $5 lets only
    // enabled roles through.
    TRY(auto roles, tx.query<std::int32_t>(kLockImportRoles, who.user_id, who.org_num, current_role.value_or(role), role,
                                           current_role));
    if (roles.size() != (current_role ? 2u : 1u)) return std::unexpected(kRoleOutOfRange);
    return {};
}

}  // namespace

Result<Json> apply_user_import(const auth::ResolvedIdentity& who, ImportUsers batch, const db::DbPool& pool) {
    TRY_DO(require_user_management_rule(who));
    if (batch.rows.empty()) return std::unexpected(kCheckInput);
    TRY(auto rows, check_rows(batch.rows));

    // A row without an existing id is a new account. The match test in the loop holds each row to
    // that, so exactly this many hashes are used.
    std::size_t created = static_cast<std::size_t>(
        std::count_if(batch.rows.begin(), batch.rows.end(), [](const ImportRow& r) { return !r.existing; }));
    std::vector<std::string> hashes;
    if (created > 0) {
        if (!batch.password) return std::unexpected(kCheckInput);
        const std::string& password = *batch.password;
        // The lower bound counts characters and the upper one bytes, because bcrypt takes in at
        // most 72 bytes. Thirty characters of three bytes each make 90 bytes and are refused.
        if (text::char_count(password) < 10 || password.size() > 72) return std::unexpected(kBadBatchPassword);
        TRY(auto made, hash_new_passwords(password, created));
        hashes = std::move(made);
    }

    TRY(auto tx, pool.begin());
    // Account creation takes the installation's creation lock before the name's lock; the import takes
    // its name locks row by row, so it takes the creation lock first, keeping that order.
    if (created > 0) {
        TRY_DO(db::acquire_advisory_lock(tx, db::LockScope::user_create()));
    }
    // Taking the name locks in one common order keeps two imports from each waiting for a name the
    // other holds.
    std::stable_sort(rows.begin(), rows.end(), [](const CheckedRow& a, const CheckedRow& b) { return a.key < b.key; });

    std::int64_t faces = 0;
    std::size_t next_hash = 0;
    for (const CheckedRow& c : rows) {
        const ImportRow& r = *c.row;
        // Taken before the lookup, since a name that is still free has no row for FOR UPDATE to
        // lock.
        TRY_DO(db::acquire_advisory_lock(tx, db::LockScope::user_name(who.org_num, c.username)));
        TRY(auto found, tx.query_opt<std::int32_t, std::optional<std::int32_t>, std::int32_t, std::string>(
                            kLockAccountByName, who.org_num, c.username));
        // A new row needs the name to be free; an update needs the same account id and an
        // unchanged version, and is refused when it was sent without a version.
        bool matches = r.existing ? found && std::get<0>(*found) == *r.existing && r.version &&
                                        std::get<3>(*found) == *r.version
                                  : !found;
        if (!matches) return std::unexpected(kChanged);

        std::optional<std::int32_t> account_id, current_role;
        std::int32_t default_code = 0;
        if (found) {
            account_id = std::get<0>(*found);
            current_role = std::get<1>(*found);
            if (current_role && *current_role <= 0) current_role.reset();  // 0 names no role
            default_code = std::get<2>(*found);
            TRY_DO(lock_managed_user(tx, who, *account_id));
        }
        TRY_DO(require_active_department(tx, who, r.department));
        TRY_DO(check_import_role(tx, who, c, account_id, current_role, default_code));

        std::int32_t id;
        if (account_id) {
            id = *account_id;
            TRY_DO(tx.exec(kUpdateAccount, id, who.org_num, c.real_name, c.card, c.phone, c.email, c.english_name,
                           r.department, r.role, c.user_num));
            // An account that had no role differs from any role here, so it is signed out as well.
            if (current_role != r.role) {
                TRY_DO(sign_out_accounts(tx, {id}));
            }
        } else {
            // All new accounts of a batch start with the same password, though each has its own
            // hash, hence must_change_password. The nickname starts out as the real name.
            NewAccount account{.oid = who.oid,
                               .username = c.username,
                               .real_name = c.real_name,
                               .nickname = c.real_name,
                               .password_hash = std::move(hashes[next_hash++]),
                               .card = c.card,
                               .phone = c.phone,
                               .email = c.email,
                               .english_name = c.english_name,
                               .user_num = c.user_num,
                               .common_area_ids = {},
                               .org_num = who.org_num,
                               .department_id = r.department,
                               .role_id = r.role,
                               .must_change_password = true};
            TRY(id, create_user(tx, account, kChangedSincePreview));
        }

        // A photo that cannot be decoded or fails the photo rule is left out; the row still counts.
        if (r.face_photo_data) {
            // Only decoding and the photo rule are forgiving; an error while storing the photo
            // ends the whole import.
            if (auto picture = image_data_url(*r.face_photo_data)) {
                if (auto photo = lcd_face::validate_face_photo(std::move(picture->bytes))) {
                    TRY(bool stored, lcd_face::store_face_profile(tx, who.org_num, id, "batch_import", "", *photo, "ready",
                                                                  std::nullopt, ""));
                    if (stored) ++faces;
                }
            }
        }
        TRY_DO(records::write_audit(tx, who.org_num, who.user_id, "users.import", id));
    }
    TRY_DO(tx.commit());
    // The counts can come from the request, since every row has succeeded by this point.
    return Json{{"created", created}, {"updated", batch.rows.size() - created}, {"faces_imported", faces}};
}

// Leaves only the HTTP side here: apply_user_import takes the identity and the batch directly,
// tests the permission itself and returns plain JSON.
Result<http::Response> apply_user_import_route(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::session_user_extractor(req, pool));
    TRY(auto batch, http::read_json<ImportUsers>(req));
    TRY(auto answer, apply_user_import(who, std::move(batch), pool));
    return json_response(answer);
}

}  // namespace tessaro::users
