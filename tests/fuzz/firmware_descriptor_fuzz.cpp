// The ESP-IDF application descriptor on arbitrary images: an image is one exactly when both magic
// values stand where they belong, and every field read is clean text of at most its width, present
// only when the image reaches the field's end.
//
// Input: the image bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text.hpp"
#include "fuzz/fuzz_check.hpp"
#include "packages/esp_descriptor.hpp"

namespace tessaro::fuzz {
namespace {

void require_field(const std::optional<std::string>& t, std::size_t end, std::size_t width, std::size_t size,
                   std::string_view what) {
    if (!t) return;
    require(size >= end, what);
    require(!t->empty() && t->size() <= width && text::is_valid_utf8(*t) && !text::has_control_character(*t), what);
}

}  // namespace
}  // namespace tessaro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaro;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto info = packages::parse_esp_app_descriptor(bytes);
    fuzz::require(info.has_value() == packages::is_esp_app_image(bytes), "an image exactly when both magic values fit");
    if (!info) return 0;
    fuzz::require(info->install_type == 2 && info->abis.empty() && !info->package_name, "firmware facts only");
    fuzz::require_field(info->raw_version, 80, 32, size, "the version field");
    fuzz::require_field(info->project_name, 112, 32, size, "the project name field");
    fuzz::require_field(info->compile_time, 128, 16, size, "the time field");
    fuzz::require_field(info->compile_date, 144, 16, size, "the date field");
    fuzz::require_field(info->idf_version, 176, 32, size, "the IDF version field");
    fuzz::require(info->suggested_description.has_value() == info->version.has_value(), "a description comes with a version");
    if (info->version) fuzz::require(info->suggested_description->starts_with("ESP32-P4 边缘考勤固件 v" + *info->version), "the description names the version");
    return 0;
}
