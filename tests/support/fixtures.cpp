/*
 * Writes test rows straight into the database and hands back the ids or tokens that later rows and
 * requests need. Most functions describe a row through the Insert builder, which collects columns
 * and values and turns them into one statement. An optional that is not set leaves its column out,
 * so the table's own default applies. Rows that point to others have to be inserted after them,
 * since ids are returned by the insert.
 */
#include "support/fixtures.hpp"

#include <vector>

#include "core/auth/session_token.hpp"
#include "core/sha256.hpp"

namespace tessaro::testing {

// Returns the literal with its outer quotes, so callers add none. Inner quotes are doubled:
// O'Brien becomes 'O''Brien'.
std::string sql_text(const std::string& v) {
    std::string out = "'";
    for (char c : v) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

namespace {

// One INSERT of the columns given, in the order given.
class Insert {
public:
    explicit Insert(std::string table) : table_(std::move(table)) {}

    // Each setter returns the builder itself so that calls can be chained. Names and values are
    // paired by position, which holds because add() is the one place that extends both lists.
    Insert& number(const char* column, std::int64_t v) { return add(column, std::to_string(v)); }
    Insert& text(const char* column, const std::string& v) { return add(column, sql_text(v)); }
    Insert& flag(const char* column, bool v) { return add(column, v ? "true" : "false"); }
    template <class T>
    Insert& number(const char* column, const std::optional<T>& v) {
        // Unset means the column is not mentioned at all, which differs from writing NULL: the
        // table's default takes effect.
        return v ? number(column, *v) : *this;
    }
    Insert& text(const char* column, const std::optional<std::string>& v) { return v ? text(column, *v) : *this; }
    Insert& flag(const char* column, const std::optional<bool>& v) { return v ? flag(column, *v) : *this; }
    // Writes an array literal: 3 and 5 become '{3,5}'. An empty vector becomes '{}', an empty
    // array, and is not left out as an unset optional is.
    Insert& numbers(const char* column, const std::vector<std::int32_t>& v) {
        std::string list = "'{";
        for (std::size_t i = 0; i < v.size(); ++i) list += (i ? "," : "") + std::to_string(v[i]);
        return add(column, list + "}'");
    }

    // Needs at least one column, as empty parentheses are not valid here. The tail goes after the
    // values, where RETURNING belongs.
    std::string sql(const std::string& tail = "") const {
        std::string columns, values;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            columns += (i ? ", " : "") + columns_[i];
            values += (i ? ", " : "") + values_[i];
        }
        return "INSERT INTO " + table_ + " (" + columns + ") VALUES (" + values + ")" + tail;
    }
    void run(const SqlDatabase& db) const { db.exec(sql()); }
    // Usable only for tables with an id column. The id comes back as text and must fit in 32 bits.
    std::int32_t run_returning_id(const SqlDatabase& db) const { return std::stoi(db.scalar(sql(" RETURNING id"))); }

private:
    // Takes the value as finished SQL, so quoting has to be done before; table and column names go
    // in unquoted.
    Insert& add(const char* column, std::string value) {
        columns_.emplace_back(column);
        values_.push_back(std::move(value));
        return *this;
    }
    std::string table_;
    std::vector<std::string> columns_, values_;
};

// The row of an account; an account with an id and no name is named "u<id>".
Insert account_insert(const AccountRow& a) {
    // An account with id 7 and no name becomes "u7". With neither, the empty name is written as it
    // is.
    std::string username = a.username.empty() && a.id ? "u" + std::to_string(*a.id) : a.username;
    Insert insert("vorn_common.think_admin");
    insert
        .number("id", a.id)
        .number("org_num", a.org_num)
        .text("username", username)
        .text("real_name", a.real_name)
        .text("user_num", a.user_num)
        .number("groupid", a.role_id)
        .number("status", a.status)
        .number("disable", a.disable)
        .number("is_delete", a.is_delete)
        .number("resetting_code", a.resetting_code)
        .text("password", a.password_hash)
        .number("department_id", a.department_id)
        .number("default_code", a.default_code)
        .text("oid", a.oid);
    return insert;
}

}  // namespace

void insert_organisation(const SqlDatabase& db, const OrganisationRow& o) {
    Insert("vorn_common.think_organization")
        .number("org_num", o.org_num)
        .text("org_name", o.name)
        .text("org_company", o.company)
        .text("oid", o.oid)
        .number("create_time", o.create_time)
        .run(db);
}

void insert_org_lifecycle(const SqlDatabase& db, const OrgLifecycleRow& l) {
    Insert("ruvodev_native.org_lifecycle")
        .number("org_num", l.org_num)
        .text("org_code", l.code)
        .text("custom_domain", l.custom_domain)
        .text("display_name", l.display_name)
        .text("status", l.status)
        .flag("login_enabled", l.login_enabled)
        .run(db);
}

// The read-only flag lives in a second table keyed by the role's id, so the role goes first and
// its id is read back. A writable role gets no profile row.
std::int32_t insert_role(const SqlDatabase& db, const RoleRow& r) {
    std::int32_t id = Insert("vorn_common.think_auth_group")
                          .number("org_num", r.org_num)
                          .text("title", r.title)
                          .text("rules", r.rules)
                          .number("view_permissions", r.scope)
                          .number("audit_auth", r.audit ? 1 : 0)
                          .number("check_auth", 0)
                          .text("depart_manager", r.managed)
                          .number("status", r.status)
                          .number("sort", r.sort)
                          .run_returning_id(db);
    if (r.readonly)
        Insert("ruvodev_native.role_profiles").number("role_id", id).number("org_num", r.org_num).flag("readonly", true).run(db);
    return id;
}

std::int32_t insert_account(const SqlDatabase& db, const AccountRow& a) { return account_insert(a).run_returning_id(db); }

// Joins all the inserts into one exec call, which saves a round trip for each account. No ids are
// returned, so set them in the rows if they are needed later. An empty list sends nothing.
void insert_accounts(const SqlDatabase& db, const std::vector<AccountRow>& accounts) {
    std::string sql;
    for (const AccountRow& a : accounts) sql += account_insert(a).sql() + ";\n";
    if (!sql.empty()) db.exec(sql);
}

// A given id is used as it stands, otherwise the database assigns one; either way the id is read
// back.
std::int32_t insert_department(const SqlDatabase& db, const DepartmentRow& d) {
    return Insert("vorn_common.think_department")
        .number("id", d.id)
        .number("org_num", d.org_num)
        .text("name", d.name)
        .number("pid", d.pid)
        .number("status", d.status)
        .number("default_code", d.default_code)
        .number("system_code", d.system_code)
        .text("room_id", d.room_id)
        .number("default_room", d.default_room)
        .number("sort", d.sort)
        .run_returning_id(db);
}

std::int32_t insert_area(const SqlDatabase& db, const AreaRow& a) {
    return Insert("ruvodev_dingding.think_area")
        .number("org_num", a.org_num)
        .text("area_name", a.name)
        .number("pid", a.pid)
        .number("disabled", a.disabled)
        .number("sort", a.sort)
        .run_returning_id(db);
}

// The reviewers are written even when there are none, as an empty array.
std::int32_t insert_room(const SqlDatabase& db, const RoomRow& r) {
    return Insert("ruvodev_dingding.think_room")
        .number("id", r.id)
        .number("org_num", r.org_num)
        .text("room_name", r.name)
        .number("area_id", r.area_id)
        .number("disabled", r.disabled)
        .number("enable", r.enable)
        .number("usable", r.usable)
        .numbers("reviewer_ids", r.reviewer_ids)
        .run_returning_id(db);
}

void add_extra_role(const SqlDatabase& db, std::int32_t user_id, std::int32_t role_id, std::int32_t org_num) {
    Insert("ruvodev_native.user_roles").number("user_id", user_id).number("role_id", role_id).number("org_num", org_num).run(db);
}

// Only the hash of the token is stored, so the returned value is the test's one chance to keep it.
// The end is reckoned from the database's clock; a negative interval such as "-1 hour" makes a
// session that has already expired.
std::string insert_session(const SqlDatabase& db, std::int32_t user_id, const std::string& valid_for) {
    std::string token = auth::new_session_token();
    db.exec("INSERT INTO ruvodev_native.sessions (key, uid, until) VALUES (" + sql_text(sha256_hex(token)) + ", " +
            std::to_string(user_id) + ", now() + interval " + sql_text(valid_for) + ")");
    return token;
}

}  // namespace tessaro::testing
