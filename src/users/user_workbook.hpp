#pragma once
// The user workbook (.xlsx): one sheet of eleven columns with inline-string cells, a frozen header
// row, and for the roster the members' face photos drawn into the last column, each anchored to its
// row so that the workbook reads back with its photos. Two forms: the import template (header, one
// sample row and a hint in the photo column) and the roster (one row per account).

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/pictures/picture_kind.hpp"

namespace tessaro::users_xlsx {

inline constexpr std::size_t kUserColumns = 11;
inline constexpr std::size_t kPhotoColumn = 10;  // zero-based: column K

struct UserPicture {
    PictureKind kind;   // Jpeg or Png; other kinds are not drawn
    std::string bytes;
};

// One sheet row: the eleven cell texts in column order (编号, 登录账号, 用户名称, 工号, 卡号, 电话, 用户邮箱,
// 部门, 角色, 用户英文名, 人脸照片) and an optional picture for the photo column.
struct UserExportRow {
    std::array<std::string, kUserColumns> cells;
    std::optional<UserPicture> picture;
};

// The one sample row of the import template.
UserExportRow template_sample_row();

// The whole package. Runs on the pool for blocking work (it measures and packs every picture); fails
// only with the ZIP writer's error text.
std::expected<std::string, std::string> write_user_template_xlsx(std::vector<UserExportRow> rows, bool template_mode);

}  // namespace tessaro::users_xlsx
