/*
 * Decides whether an upload is an Android package or ESP firmware and extracts what its content
 * says about itself. detect_package picks the kind, then requires name, size and content to agree
 * with it before the matching reader runs. For Android packages the facts come from the zip
 * directory and the binary manifest; for firmware, from the image descriptor. Both pass their
 * version through usable_version, and detected_json writes only the facts that were found.
 */
#include "packages/package_inspection.hpp"

#include <set>

#include "core/text.hpp"
#include "core/zip/zip_names.hpp"
#include "core/zip/zip_reader.hpp"
#include "packages/android_manifest.hpp"
#include "packages/esp_descriptor.hpp"

namespace tessaro::packages {

namespace {

constexpr std::string_view kZipSignature = "PK\x03\x04";
constexpr std::string_view kManifestName = "AndroidManifest.xml";
// Android packages list every file of the package in their directory; this many is far beyond any.
constexpr std::uint64_t kMaxApkEntries = 200000;

const ApiError& refusal_of(PackageKind kind) { return kind == PackageKind::EspFirmware ? kBadFirmware : kBadApk; }

// A name as a package file may carry it: text of at most 250 characters, no folder separators, no
// control characters. A name that is not text could never be stored.
bool acceptable_file_name(std::string_view name) {
    if (!text::is_valid_utf8(name)) return false;
    // Counts characters, not bytes, so a Chinese name may use the full length too.
    if (text::char_count(name) > kMaxPackageNameChars) return false;
    return name.find_first_of("/\\") == std::string_view::npos && !text::has_control_character(name);
}

std::optional<std::uint64_t> find_android_manifest(const zip::ZipReader& zip) {
    // The direct lookup settles the usual case. The scan compares decoded names, for entries whose
    // raw name differs from the plain one.
    if (auto exact = zip.find_exact(kManifestName)) return exact;
    for (std::uint64_t i = 0; i < zip.entry_count(); ++i) {
        auto raw = zip.name(i);
        if (raw && zip::entry_name_text(*raw) == kManifestName) return i;
    }
    return std::nullopt;
}

// The folders under "lib/" that hold a native library directly ("lib/<abi>/<file>.so").
std::vector<std::string> native_library_folders(const zip::ZipReader& zip) {
    // The set drops repeats and sorts, so the result does not depend on the order of entries in
    // the zip.
    std::set<std::string> folders;
    for (std::uint64_t i = 0; i < zip.entry_count(); ++i) {
        auto raw = zip.name(i);
        if (!raw) continue;
        std::string name = zip::entry_name_text(*raw);
        if (name.size() < 4 || !name.starts_with("lib/")) continue;
        std::string_view rest = std::string_view(name).substr(4);
        std::size_t slash = rest.find('/');
        // Skips files lying straight under "lib/" and names with an empty folder, such as
        // "lib//x.so".
        if (slash == std::string_view::npos || slash == 0) continue;
        std::string_view remainder = rest.substr(slash + 1);
        // From "lib/arm64-v8a/libdoor.so" the rest is "arm64-v8a/libdoor.so" and the folder kept
        // is "arm64-v8a".
        if (remainder.size() >= 3 && remainder.ends_with(".so")) folders.emplace(rest.substr(0, slash));
    }
    return {folders.begin(), folders.end()};
}

// A kiosk package 2.1 with code 210 and two folders gives "考勤终端 专机版 安装包 (v2.1 · build 210 ·
// arm64-v8a/x86_64)". Without a usable version nothing is suggested.
void add_apk_description(DetectedPackageInfo& info) {
    if (!info.version) return;
    std::string label = info.flavor == "kiosk" ? "专机版" : info.flavor == "store" ? "商店版" : "Android";
    std::vector<std::string> parts{"v" + *info.version};
    if (info.version_code) parts.push_back("build " + std::to_string(*info.version_code));
    if (!info.abis.empty()) {
        std::string abis;
        for (std::size_t i = 0; i < info.abis.size(); ++i) abis += (i ? "/" : "") + info.abis[i];
        parts.push_back(std::move(abis));
    }
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) joined += (i ? " · " : "") + parts[i];
    info.suggested_description = "考勤终端 " + label + " 安装包 (" + joined + ")";
}

DetectedPackageInfo apk_facts(const zip::ZipReader& zip, std::uint64_t manifest) {
    DetectedPackageInfo info;
    info.install_type = static_cast<std::int32_t>(PackageKind::Apk);
    // Taken from the zip directory before the manifest is read, so the folders are reported even
    // when the manifest cannot be.
    info.abis = native_library_folders(zip);
    // An entry that cannot be read, or a document that is not a manifest, leaves the facts absent.
    auto document = zip.read_prefix(manifest, kMaxManifestBytes);
    auto facts = document ? parse_android_manifest(*document) : std::nullopt;
    if (!facts) return info;
    info.package_name = facts->package;
    info.raw_version = facts->version_name;
    info.version = usable_version(facts->version_name);
    info.version_code = facts->version_code;
    info.min_sdk = facts->min_sdk;
    info.target_sdk = facts->target_sdk;
    // Looks at the raw version because the normalised one has already lost a "-kiosk" suffix.
    // Kiosk is tested first and so wins over the store name.
    if ((info.package_name && info.package_name->ends_with(".kiosk")) ||
        (info.raw_version && mentions_kiosk(*info.raw_version)))
        info.flavor = "kiosk";
    else if (info.package_name == "com.pellorin.door")
        info.flavor = "store";
    // Has to come last: it reads the version, code, flavor and folders set above.
    add_apk_description(info);
    return info;
}

}  // namespace

// " v1.4.2-Kiosk " becomes "1.4.2". Only known build suffixes are dropped, so "1.4-beta" stays
// whole.
std::string normalize_package_version(std::string_view input) {
    std::string_view t = text::trim(input);
    if (t.starts_with('v') || t.starts_with('V')) t.remove_prefix(1);
    // Splits at the first dash, so "1.0-rc-release" has the suffix "rc-release", which is not in
    // the list, and is kept.
    if (std::size_t dash = t.find('-'); dash != std::string_view::npos) {
        std::string suffix = text::to_lower_ascii(text::trim(t.substr(dash + 1)));
        std::string_view before = t.substr(0, dash);
        // The part before the dash must start with a digit; otherwise a name such as
        // "door-release" would be cut to "door".
        if ((suffix == "release" || suffix == "kiosk" || suffix == "store" || suffix == "debug") && !before.empty() &&
            before.front() >= '0' && before.front() <= '9')
            return std::string(text::trim(before));
    }
    return std::string(text::trim(t));
}

// The length limit applies after normalising, so a dropped prefix or suffix does not count against
// it.
std::optional<std::string> usable_version(const std::optional<std::string>& raw) {
    if (!raw) return std::nullopt;
    std::string v = normalize_package_version(*raw);
    if (v.empty() || text::char_count(v) > kMaxVersionChars) return std::nullopt;
    return v;
}

bool mentions_kiosk(std::string_view text) { return text::to_lower_ascii(text).find("kiosk") != std::string::npos; }

Result<DetectedPackageInfo> detect_package(std::string_view file_name, std::string_view content) {
    std::string lower = text::to_lower_ascii(file_name);
    PackageKind kind;
    // Content is asked before the name. The name decides only when neither signature is present,
    // and then merely selects which error is returned, since the checks below still require the
    // signature.
    if (is_esp_app_image(content)) {
        kind = PackageKind::EspFirmware;
    } else if (content.starts_with(kZipSignature)) {
        kind = PackageKind::Apk;
    } else if (content.size() < 4) {
        // Too short for a zip signature, whatever the name says.
        return std::unexpected(kBadApk);
    } else if (lower.ends_with(".bin")) {
        kind = PackageKind::EspFirmware;
    } else if (lower.ends_with(".apk")) {
        kind = PackageKind::Apk;
    } else {
        return std::unexpected(kBadApk);
    }
    const ApiError& refused = refusal_of(kind);
    if (!acceptable_file_name(file_name)) return std::unexpected(refused);

    if (kind == PackageKind::EspFirmware) {
        // Firmware content under another ending is refused with the firmware error, because the
        // kind came from the bytes.
        if (!lower.ends_with(".bin")) return std::unexpected(refused);
        if (content.size() > kMaxFirmwareBytes) return std::unexpected(kFirmwareTooLarge);
        auto info = parse_esp_app_descriptor(content);
        if (!info) return std::unexpected(refused);
        return std::move(*info);
    }
    if (!lower.ends_with(".apk") || !content.starts_with(kZipSignature)) return std::unexpected(refused);
    // The size is checked before the archive is opened, so an oversized upload costs no directory
    // reading.
    if (content.size() > kMaxApkBytes) return std::unexpected(kApkTooLarge);
    auto zip = zip::ZipReader::open(content, kMaxApkEntries);
    if (!zip) return std::unexpected(refused);
    auto manifest = find_android_manifest(*zip);
    // A zip without a manifest entry is no Android package. Once the entry exists detection
    // succeeds, even if its content yields no facts.
    if (!manifest) return std::unexpected(refused);
    return apk_facts(*zip, *manifest);
}

Json detected_json(const DetectedPackageInfo& d) {
    Json j{{"install_type", d.install_type}};
    // Leaves the key out when the value is absent, so clients see a missing key and not a null.
    // The generic parameter lets one helper take optional texts and numbers.
    auto put = [&](const char* key, const auto& value) {
        if (value) j[key] = *value;
    };
    put("raw_version", d.raw_version);
    put("version", d.version);
    put("version_code", d.version_code);
    put("package_name", d.package_name);
    put("flavor", d.flavor);
    put("min_sdk", d.min_sdk);
    put("target_sdk", d.target_sdk);
    // The folders are a plain list, for which empty stands for absent.
    if (!d.abis.empty()) j["abis"] = d.abis;
    put("project_name", d.project_name);
    put("idf_version", d.idf_version);
    put("compile_date", d.compile_date);
    put("compile_time", d.compile_time);
    put("suggested_description", d.suggested_description);
    return j;
}

}  // namespace tessaro::packages
