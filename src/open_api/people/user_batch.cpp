/*
 * Creates or updates up to 500 employees in one request and reports an outcome per item. The
 * handler checks the caller, reads the organisation's default department and role once, and feeds
 * the items in order to a UserBatch, which collects counts and results. An item is normalised,
 * matched to an existing account by its first non-empty identifier, and then updated or created in
 * a transaction of its own. Refusals become entries in the results and the loop goes on, while
 * errors returned through TRY end the request and leave the items committed before them in place.
 */
#include <algorithm>
#include <cctype>

#include "core/encoding.hpp"
#include "core/text.hpp"
#include "lcd_face/face_store.hpp"
#include "open_api/acting_user.hpp"
#include "open_api/people/people_rules.hpp"
#include "open_api/people/user_routes.hpp"
#include "open_api/people/user_writes.hpp"
#include "open_api/reference_resolvers.hpp"
#include "open_api/value_helpers.hpp"
#include "platform_sync/open_webhooks.hpp"
#include "roles/administrators.hpp"
#include "users/account_creation.hpp"
#include "users/account_guards.hpp"
#include "users/account_sessions.hpp"

namespace tessaro::open_api::people {

namespace {

constexpr std::size_t kMaxItems = 500;

constexpr std::string_view kFirstActiveDepartment = R"sql(
SELECT id::int FROM vorn_common.think_department
 WHERE org_num = $1 AND id > 0 AND status = 1
 ORDER BY sort, id
 LIMIT 1)sql";

// A role without view_permissions counts as 0 and so sorts among the lowest; ties go by sort and
// then id, which keeps the choice stable.
constexpr std::string_view kLeastPrivilegedRole = R"sql(
SELECT id::int FROM vorn_common.think_auth_group
 WHERE org_num = $1 AND status = 1
 ORDER BY coalesce(view_permissions, 0), sort, id
 LIMIT 1)sql";

// The three lookups skip deleted accounts. External ids are compared exactly, employee numbers and
// usernames without regard to case.
constexpr std::string_view kMatchByExternalId = R"sql(
SELECT id::int FROM vorn_common.think_admin WHERE org_num = $1 AND is_delete = 0 AND external_id = $2 LIMIT 1)sql";
constexpr std::string_view kMatchByEmployeeNo = R"sql(
SELECT id::int FROM vorn_common.think_admin
 WHERE org_num = $1 AND is_delete = 0 AND lower(coalesce(user_num, '')) = lower($2) LIMIT 1)sql";
constexpr std::string_view kMatchByUsername = R"sql(
SELECT id::int FROM vorn_common.think_admin WHERE org_num = $1 AND is_delete = 0 AND lower(username) = lower($2) LIMIT 1)sql";

// Reads the state again under a row lock, because the match was made outside the transaction and
// the account may have changed or been deleted since.
constexpr std::string_view kLockMatched = R"sql(
SELECT coalesce(default_code, 0)::int, coalesce(disable, 0)::int
  FROM vorn_common.think_admin
 WHERE id = $1 AND org_num = $2 AND is_delete = 0
   FOR UPDATE)sql";

// Two conventions for "leave it alone" meet here: a null keeps the old value where coalesce is
// used, an empty text keeps it for user_num and external_id. The name is written unconditionally.
// In the disable column 0 means switched off, the reverse of what its name suggests.
constexpr std::string_view kUpdateMatched = R"sql(
UPDATE vorn_common.think_admin
   SET real_name = $3, phone = coalesce($4, phone), email = coalesce($5, email), card = coalesce($6, card),
       "englishName" = coalesce($7, "englishName"), department_id = coalesce($8, department_id),
       user_num = CASE WHEN $9 <> '' THEN $9 ELSE user_num END,
       external_id = CASE WHEN $10 <> '' THEN $10 ELSE external_id END,
       disable = coalesce($11, disable), extra_json = coalesce($12::jsonb, extra_json),
       last_time = extract(epoch FROM now())::int
 WHERE id = $1 AND org_num = $2 AND is_delete = 0)sql";

// Fills in the columns that the new account's insert does not receive. A null $6 leaves the state
// that the insert gave.
constexpr std::string_view kCompleteCreated = R"sql(
UPDATE vorn_common.think_admin
   SET user_num = $3, external_id = $4, extra_json = $5::jsonb, disable = coalesce($6, disable),
       last_time = extract(epoch FROM now())::int
 WHERE id = $1 AND org_num = $2)sql";

struct Counts {
    std::int64_t created = 0, updated = 0, failed = 0;
};

// The login name of a new account: the username, else the employee number in lower case, else
// "ext_" and the first 28 name-safe characters of the external id, else "u_" and 12 random digits.
std::string new_login_name(const std::string& username, const std::string& employee_no, const std::string& external) {
    // The order matches how specific the sources are to a login: username "Amy" is used as it
    // stands, employee number "A017" becomes "a017", and external id "dept/12 b" becomes
    // "ext_dept12b".
    if (!username.empty()) return username;
    if (!employee_no.empty()) return text::to_lower_ascii(employee_no);
    if (!external.empty()) {
        std::string name = "ext_";
        std::size_t kept = 0;
        for (char c : external) {
            // Counts the kept characters, not the ones read, so skipped ones use up no room and
            // the name is at most 4 + 28 = 32 characters long.
            if (kept == 28) break;
            // The cast is needed because isalnum is undefined for negative values, which the bytes
            // of non-ASCII text can be where char is signed.
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') {
                name += c;
                ++kept;
            }
        }
        return name;
    }
    return "u_" + encoding::new_uuid_v4_hex().substr(0, 12);
}

// Holds what the items of one request share. The identity and the pool are kept by reference, so
// both must outlive the batch.
class UserBatch {
public:
    UserBatch(const auth::ResolvedIdentity& identity, std::int32_t org, const db::DbPool& pool)
        : identity_(identity), org_(org), pool_(pool) {}

    // Both defaults must be set before the first run; 0 stands for "the organisation has none" and
    // makes create refuse an item that depends on it.
    std::int32_t default_department = 0;
    std::int32_t default_role = 0;
    Counts counts;
    Json results = Json::array();

    // An item's outcome goes into the results; only a failure of the whole request is returned.
    OpenResult<void> run(std::size_t index, const BatchUserItem& item) {
        // Absent and blank identifiers both become empty text here, so the tests below need only
        // ask for emptiness.
        std::string real_name = text::trimmed(item.real_name);
        std::string external = text::trimmed(item.external_id.value_or(""));
        std::string employee_no = text::trimmed(item.employee_no.value_or(""));
        std::string username = text::trimmed(item.username.value_or(""));
        // Records the refusal and returns success, which is what lets the caller's loop move on to
        // the next item. The account id is added only when an existing account was matched.
        auto fail = [&](std::string_view code, std::string_view message, std::optional<std::int32_t> id = {}) {
            ++counts.failed;
            Json r{{"code", code}, {"error", message}, {"external_id", external}, {"index", index}, {"ok", false}};
            if (id) r["id"] = *id;
            results.push_back(std::move(r));
            return OpenResult<void>{};
        };
        // Needed for updates as well as creations, since the update statement overwrites the name
        // without a fallback.
        if (real_name.empty()) return fail("INVALID_PARAMS", "姓名不能为空");
        auto extra = validate_extra_json(item.extra_json);
        if (!extra) return fail(extra.error().code, extra.error().message);

        // The branches below fall back to the default department, so the number alone cannot tell
        // whether the item asked for one. Without this flag, an item that sent neither field would
        // move a matched account into the default department.
        bool gives_department = item.department_id || item.department_external_id;
        std::int32_t department = 0;
        if (item.department_id && *item.department_id > 0) {
            // A positive id is taken as it is, and its department is checked later inside the
            // transaction; an external reference has to be resolved to an id first.
            department = *item.department_id;
        } else if (std::string ref = text::trimmed(item.department_external_id.value_or("")); !ref.empty()) {
            auto found = resolve_department_ref(pool_, org_, DepartmentRef{.external_id = ref});
            if (!found) return fail(found.error().code, found.error().message);
            department = *found;
        } else {
            department = default_department;
        }
        // Kept beside the parsed state because that state is the same for "left" and "disabled",
        // and only "left" also ends the account's sessions.
        auto word = trim_lowercase_text(item.status);
        // Three outcomes are needed: 1 for on, 0 for off and null for no request, which the SQL
        // turns into the unchanged value.
        std::optional<std::int32_t> enable = [&]() -> std::optional<std::int32_t> {
            auto v = parse_user_status(std::nullopt, item.status);
            if (!v) return std::nullopt;
            return *v ? 1 : 0;
        }();

        std::optional<std::int32_t> matched;
        // Starts as a successful lookup without a match, so an item with no identifier at all goes
        // on to create.
        db::DbResult<std::optional<std::int32_t>> lookup = std::optional<std::int32_t>();
        // One identifier decides, with no second try: an item with external id "E1" and employee
        // number "7" is searched by "E1" alone, and a miss leads to create even if some account
        // has number 7.
        if (!external.empty()) lookup = pool_.query_opt<std::int32_t>(kMatchByExternalId, org_, external);
        else if (!employee_no.empty()) lookup = pool_.query_opt<std::int32_t>(kMatchByEmployeeNo, org_, employee_no);
        else if (!username.empty()) lookup = pool_.query_opt<std::int32_t>(kMatchByUsername, org_, username);
        if (!lookup) return std::unexpected(open_db_failure(lookup.error()));
        matched = *lookup;

        if (matched) {
            std::optional<std::int32_t> new_department;
            if (gives_department && department > 0) new_department = department;
            // The item's username and role are not passed on as changes, so an update leaves the
            // login name and role of the account untouched.
            return update(index, *matched, item, real_name, external, employee_no, new_department, enable,
                          word && *word == "left", *extra, fail);
        }
        return create(index, item, real_name, external, employee_no, username, department, enable, *extra, fail);
    }

private:
    const auth::ResolvedIdentity& identity_;
    std::int32_t org_;
    const db::DbPool& pool_;

    template <class Fail>
    OpenResult<void> update(std::size_t index, std::int32_t id, const BatchUserItem& item, const std::string& real_name,
                            const std::string& external, const std::string& employee_no,
                            std::optional<std::int32_t> department, std::optional<std::int32_t> enable, bool left,
                            const std::optional<std::string>& extra, Fail& fail) {
        // A failure to open the transaction ends the request, unlike the refusals below, which
        // return through fail before the commit.
        TRY(auto tx, db_step(pool_.begin()));
        // Taken from the request before the account's row is read, because the administrator lock
        // has to come first and cannot wait to learn whether the state really changes.
        const bool disabling = enable && *enable == 0;
        // The guards of a single update apply to every item: a department manager reaches only the
        // members they manage, a department must be an active one of the organisation, and switching
        // an account off may not take away the organisation's last usable administrator or the actor
        // of an enabled API key. The administrator lock comes before any row lock.
        if (disabling) {
            if (auto locked = roles::lock_org_administrators(tx, org_); !locked) {
                auto f = map_user_error_to_open_code(locked.error(), "CONFLICT");
                return fail(f.code, f.message, id);
            }
        }
        // The actor's own account skips the managed-member check, so an item may update the
        // actor's details; switching that account off is refused further down.
        if (id != identity_.user_id) {
            if (auto managed = users::lock_managed_user(tx, identity_, id); !managed) {
                auto f = map_user_error_to_open_code(managed.error());
                return fail(f.code, f.message, id);
            }
        }
        TRY(auto row, db_step(tx.query_opt<std::int32_t, std::int32_t>(kLockMatched, id, org_)));
        // A match that has vanished since the lookup is reported for this item and does not stop
        // the batch.
        if (!row) return fail("UPDATE_FAILED", "未在本组织找到指定员工", id);
        auto [builtin, current_disable] = *row;
        if (department) {
            if (auto active = users::require_active_department(tx, identity_, *department); !active) {
                auto f = map_user_error_to_open_code(active.error());
                return fail(f.code, f.message, id);
            }
        }
        // A built-in account's state never changes here.
        if (builtin != 0) enable.reset();
        // The removal guards run only on a real change from on to off. Sending "disabled" again
        // for an account already at 0 passes straight through to the field update.
        if (enable && *enable == 0 && current_disable != 0) {
            if (id == identity_.user_id) return fail("FORBIDDEN", "不允许修改当前账号的启停状态", id);
            if (auto guarded = users::guard_user_removal(tx, org_, {id}, false); !guarded) {
                auto f = map_user_error_to_open_code(guarded.error(), "CONFLICT");
                return fail(f.code, f.message, id);
            }
        }
        // Phone, email, card and English name are null when absent and keep their stored value; a
        // blank text arrives as "" and clears it. A blank employee number or external id clears
        // nothing.
        auto changed = tx.exec(kUpdateMatched, id, org_, real_name, trim_text(item.phone), trim_text(item.email),
                               trim_text(item.card), trim_text(item.english_name), department, employee_no, external,
                               enable, extra);
        if (!changed) return fail("UPDATE_FAILED", changed.error().message, id);
        // A disabled account's face reads as deleted in the face library: its revision moves with it.
        if (enable && *enable != current_disable) {
            if (auto bumped = lcd_face::bump_face_revisions(tx, org_, {id}); !bumped)
                return fail("UPDATE_FAILED", refusal_of(bumped.error()).message, id);
        }
        // "disabled" and "inactive" do not reach this call. The result is discarded, so the item's
        // outcome is not decided by it.
        if (left) (void)users::sign_out_accounts(tx, {id});
        if (auto done = tx.commit(); !done) return fail("UPDATE_FAILED", done.error().message, id);
        // Counted after the commit, so the total holds stored updates alone.
        ++counts.updated;
        // The identifiers echo the trimmed input, not the stored row: an item matched by username
        // reports them empty even if the account has both.
        results.push_back(Json{{"action", "updated"}, {"employee_no", employee_no}, {"external_id", external},
                               {"id", id}, {"index", index}, {"ok", true}});
        return {};
    }

    template <class Fail>
    OpenResult<void> create(std::size_t index, const BatchUserItem& item, const std::string& real_name,
                            const std::string& external, const std::string& employee_no, const std::string& username,
                            std::int32_t department, std::optional<std::int32_t> enable,
                            const std::optional<std::string>& extra, Fail& fail) {
        std::string login = new_login_name(username, employee_no, external);
        // A role id of 0 or below counts as not given and takes the default.
        std::int32_t role = item.role_id && *item.role_id > 0 ? *item.role_id : default_role;
        // The department may be the item's own or the default; 0 here means that neither was
        // available. Checked before the transaction is opened, so nothing needs undoing.
        if (department <= 0 || role <= 0) return fail("ORG_SETUP_INCOMPLETE", "缺少默认部门或默认角色");
        TRY(auto tx, db_step(pool_.begin()));
        // Applies to the default as well as to a department the item names.
        if (auto active = users::require_active_department(tx, identity_, department); !active) {
            auto f = map_user_error_to_open_code(active.error());
            return fail(f.code, f.message);
        }
        // Tests a role the item chose against what the actor may assign; the default role was
        // picked by the organisation's own query and is not tested here.
        if (item.role_id && *item.role_id > 0) {
            if (auto assignable = users::check_assignable_role(tx, identity_, role); !assignable)
                return fail("CREATE_FAILED", refusal_of(assignable.error()).message);
        }
        // The nickname starts out as the real name. No password is accepted from a batch item, so
        // there is none to change at first login and must_change_password stays false.
        users::NewAccount account{
            .oid = identity_.oid,
            .username = login,
            .real_name = real_name,
            .nickname = real_name,
            .password_hash = unusable_password(),
            .card = item.card.value_or(""),
            .phone = item.phone.value_or(""),
            .email = item.email.value_or(""),
            .english_name = item.english_name.value_or(""),
            .org_num = org_,
            .department_id = department,
            .role_id = role,
            .must_change_password = false,
        };
        // The text is the message for a login name already taken, and it reaches the item's result
        // through refusal_of.
        auto id = users::create_user(tx, account, "登录账号已存在");
        if (!id) return fail("CREATE_FAILED", refusal_of(id.error()).message);
        // Same transaction as the insert, so an account is not committed without its identifiers.
        // Missing extra data is stored as an empty object, and from here on a database error ends
        // the request.
        TRY_DO(db_step(tx.exec(kCompleteCreated, *id, org_, employee_no, external, extra.value_or("{}"), enable)));
        TRY_DO(db_step(tx.commit()));
        ++counts.created;
        results.push_back(Json{{"action", "created"}, {"employee_no", employee_no}, {"external_id", external},
                               {"id", *id}, {"index", index}, {"ok", true}});
        return {};
    }
};

}  // namespace

OpenResult<OpenAnswer> batch_upsert_open_users_body(const OpenCall& call, BatchUpsertUsersInput input) {
    auth::ResolvedIdentity identity = acting_identity(call);
    TRY_DO(check_user_manager(identity));
    // Checked before any query, so an empty or oversized batch changes nothing.
    if (input.items.empty() || input.items.size() > kMaxItems)
        return std::unexpected(open_failure(400, "INVALID_PARAMS", "单批员工数量须为 1–500 人"));
    const std::int32_t org = call.key.org_num;
    const db::DbPool& pool = call.key.pool;

    UserBatch batch(identity, org, pool);
    // Read once for the whole batch and not per item, so a default changed while the batch runs
    // has no effect on it.
    TRY(auto department, db_step(pool.query_opt<std::int32_t>(kFirstActiveDepartment, org)));
    TRY(auto role, db_step(pool.query_opt<std::int32_t>(kLeastPrivilegedRole, org)));
    // A missing default is no error yet: items that match an account can still be updated.
    batch.default_department = department.value_or(0);
    batch.default_role = role.value_or(0);
    // Order matters for repeats. If items 0 and 1 both carry the new external id "E7", item 0
    // creates and commits the account, then item 1 finds it and updates it.
    for (std::size_t i = 0; i < input.items.size(); ++i) {
        TRY_DO(batch.run(i, input.items[i]));
    }

    // One event covers the batch, queued after the last item has committed. It carries the created
    // and updated totals, not the failed count.
    platform_sync::enqueue_open_webhook_event(
        pool, org, "org.user.changed", org,
        Json{{"action", "batch_upsert"}, {"created", batch.counts.created}, {"updated", batch.counts.updated}});
    // The status is 200 even when items failed, so a client has to look at "ok" or at the entries
    // in "results".
    return OpenAnswer{200, Json{{"created", batch.counts.created},
                                {"failed", batch.counts.failed},
                                {"ok", batch.counts.failed == 0},
                                {"results", std::move(batch.results)},
                                {"updated", batch.counts.updated}}};
}

}  // namespace tessaro::open_api::people
