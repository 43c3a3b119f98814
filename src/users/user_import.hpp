#pragma once
// POST "/api/users/import": applies the rows that the browser read from a workbook and the
// administrator confirmed. Every row is checked and every new account's password hashed before the
// one transaction opens; then, in login-name order, matched accounts are updated under their preview's
// row version, new ones are created through create_user, face photos are stored, and one audit row is
// written per account. Either the whole batch is applied or none of it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/auth/identity.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "core/http/record.hpp"
#include "core/http/request.hpp"
#include "core/json.hpp"

namespace tessaro::users {

inline constexpr std::size_t kUserImportBodyLimit = 67108864;  // 64 MiB

struct ImportRow {
    std::string username;
    std::string real_name;
    std::string card;
    std::string phone;
    std::string email;
    std::string english_name;
    std::int32_t department = 0;
    std::int32_t role = 0;
    std::optional<std::string> face_photo_data;
    std::optional<std::string> version;  // the row version the preview saw, for rows with `existing`
    std::optional<std::string> user_num;
    std::optional<std::int32_t> existing;  // the account the row updates; none creates one
    TESSARO_FIELDS(ImportRow, username, real_name, card, phone, email, english_name, department, role, face_photo_data,
                   version, user_num, existing)
};

struct ImportUsers {
    std::vector<ImportRow> rows;
    std::optional<std::string> password;  // the initial password of every new account
    TESSARO_FIELDS(ImportUsers, rows, password)
};

// {"created", "updated", "faces_imported"}.
Result<Json> apply_user_import(const auth::ResolvedIdentity& who, ImportUsers batch, const db::DbPool& pool);

Result<http::Response> apply_user_import_route(http::Request& req, const db::DbPool& pool);

}  // namespace tessaro::users
