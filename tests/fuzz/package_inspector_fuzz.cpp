// The terminal package inspection on arbitrary uploads: a package is refused with one of its four
// answers, or its facts are read within their rules (a usable version of at most 20 characters, a
// description only with a version, sorted distinct ABI folders), and the binary manifest reader
// reads the same bytes as a manifest document within its bounds.
//
// Input: one byte choosing the file name, then the content.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text.hpp"
#include "fuzz/fuzz_check.hpp"
#include "packages/android_manifest.hpp"
#include "packages/package_inspection.hpp"

namespace tessaro::fuzz {
namespace {

constexpr const char* kNames[] = {"app.apk", "FW.BIN", "a.txt", "", "C:\\fakepath\\app.apk", "终端.apk", "x.bin"};

bool known_refusal(const Failure& f) {
    const auto* e = std::get_if<ApiError>(&f.value);
    if (!e) return false;
    for (const auto& known : {packages::kBadApk, packages::kBadFirmware, packages::kFirmwareTooLarge, packages::kApkTooLarge})
        if (e->status == known.status && e->message == known.message) return true;
    return false;
}

void require_text(const std::optional<std::string>& t, std::string_view what) {
    if (t) require(!t->empty() && text::is_valid_utf8(*t) && !text::has_control_character(*t), what);
}

}  // namespace
}  // namespace tessaro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaro;
    if (size == 0) return 0;
    std::string name = fuzz::kNames[data[0] % std::size(fuzz::kNames)];
    std::string_view content(reinterpret_cast<const char*>(data + 1), size - 1);

    if (auto facts = packages::parse_android_manifest(content)) {
        fuzz::require_text(facts->package, "the package name is clean text");
        fuzz::require_text(facts->version_name, "the version name is clean text");
    }

    auto detected = packages::detect_package(name, content);
    if (!detected) {
        fuzz::require(fuzz::known_refusal(detected.error()), "a refusal is one of the four answers");
        return 0;
    }
    const auto& d = *detected;
    fuzz::require(d.install_type == 1 || d.install_type == 2, "the kind is an install type");
    if (d.version) {
        fuzz::require(!d.version->empty() && text::char_count(*d.version) <= packages::kMaxVersionChars, "a usable version");
        fuzz::require(d.raw_version && packages::normalize_package_version(*d.raw_version) == *d.version,
                      "the version is the raw one normalised");
    }
    fuzz::require(d.suggested_description.has_value() == d.version.has_value(), "a description comes with a version");
    fuzz::require(std::is_sorted(d.abis.begin(), d.abis.end()) &&
                      std::adjacent_find(d.abis.begin(), d.abis.end()) == d.abis.end(),
                  "ABIs are sorted and distinct");
    auto json = packages::detected_json(d).dump();
    fuzz::require(text::is_valid_utf8(json), "the facts' JSON is text");
    return 0;
}
