#include "users/photo_extraction.hpp"

#include <memory>

#include "core/auth/permissions.hpp"
#include "core/blocking.hpp"
#include "core/http/multipart.hpp"
#include "core/json.hpp"
#include "users/account_guards.hpp"
#include "users/workbook_photos.hpp"

namespace tessaro::users {

namespace {

constexpr ApiError kBrokenForm{400, "上传表单格式错误"};
constexpr ApiError kNoFile{400, "请上传 .xlsx 文件"};
constexpr ApiError kUnreadableUpload{400, "无法读取上传的 Excel 文件"};
constexpr ApiError kUploadTooLarge{413, "Excel 文件过大（上限 64 MB）"};
constexpr ApiError kTaskInterrupted{500, "图片提取任务中断"};

// The upload, owned by the blocking task once handed over: the whole body and where the file lies in it.
struct Upload {
    std::string body;
    std::size_t offset = 0;
    std::size_t length = 0;
    std::string_view file() const { return std::string_view(body).substr(offset, length); }
};

}  // namespace

Result<http::Response> extract_xlsx_photos(http::Request& req, const db::DbPool& pool) {
    TRY(auto who, auth::session_user_extractor(req, pool));
    TRY(auto form, http::MultipartForm::open(req));
    if (!who.has_rule(auth::kRuleUserManagement) || who.readonly) return std::unexpected(auth::kNoPermission);

    // Only the first part is read, whatever its field name.
    auto part = form.next();
    if (!part) return std::unexpected(part.error() == http::FormError::Malformed ? kBrokenForm : kUnreadableUpload);
    if (!*part) return std::unexpected(kNoFile);
    std::string_view file = (*part)->data;
    if (file.size() > kWorkbookUploadLimit) return std::unexpected(kUploadTooLarge);

    // The body moves into the task as it is; the file stays a slice of it, so nothing is copied.
    auto upload = std::make_shared<Upload>();
    upload->offset = static_cast<std::size_t>(file.data() - req.body.data());
    upload->length = file.size();
    upload->body = std::move(req.body);

    std::expected<WorkbookPhotos, std::string_view> read;
    try {
        read = run_blocking([upload] { return read_xlsx_workbook(upload->file()); });
    } catch (...) {
        return std::unexpected(kTaskInterrupted);
    }
    if (!read) return std::unexpected(ApiError{400, read.error()});

    Json photos = Json::array();
    for (const auto& p : read->photos) photos.push_back(photo_object(p));
    return json_response(Json{{"ok", true},
                              {"count", read->photos.size()},
                              {"photos", std::move(photos)},
                              {"warnings", read->warnings}});
}

}  // namespace tessaro::users
