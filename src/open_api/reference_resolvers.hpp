#pragma once
// How outside systems name an employee or a department: by the server's id, an outside id, an
// employee number, a card number, a login name, or one free reference text ("42", "ext:dt-001",
// "emp:A7", "card:9001", "username:alice"). The resolvers give the row id within the key's
// organisation and nothing else: loading the row and judging what the caller may do with it is the
// caller's business. Soft-deleted employees and inactive departments are never found; disabled
// employees are. They read only and log nothing.

#include <cstdint>
#include <optional>
#include <string>

#include "core/db/pool.hpp"
#include "open_api/envelope.hpp"

namespace tessaro::open_api {

struct UserRef {
    std::optional<std::int32_t> user_id;
    std::optional<std::string> external_id;
    std::optional<std::string> employee_no;
    std::optional<std::string> card_no;
    std::optional<std::string> username;
    std::optional<std::string> text;  // a free reference
};

struct DepartmentRef {
    std::optional<std::int32_t> id;
    std::optional<std::string> external_id;
    std::optional<std::string> text;
};

// `Db` is the pool or the caller's transaction.
template <class Db>
OpenResult<std::int32_t> resolve_user_ref(Db& db, std::int32_t org_num, const UserRef& ref);
template <class Db>
OpenResult<std::int32_t> resolve_department_ref(Db& db, std::int32_t org_num, const DepartmentRef& ref);

extern template OpenResult<std::int32_t> resolve_user_ref(const db::DbPool&, std::int32_t, const UserRef&);
extern template OpenResult<std::int32_t> resolve_user_ref(db::Executor&, std::int32_t, const UserRef&);
extern template OpenResult<std::int32_t> resolve_department_ref(const db::DbPool&, std::int32_t, const DepartmentRef&);
extern template OpenResult<std::int32_t> resolve_department_ref(db::Executor&, std::int32_t, const DepartmentRef&);

}  // namespace tessaro::open_api
