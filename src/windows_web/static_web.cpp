/*
 * Answers a request path with a file from the web folder or with the entry page. serve_static_web
 * decodes the path, refuses unacceptable or reserved names, then checks the method, picks the file
 * and reads it whole before building the answer. The checks work on the decoded path, so they must
 * stay after decoding and before any file is opened.
 */
#include "windows_web/static_web.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/http/readers.hpp"
#include "core/text.hpp"

namespace tessaro::windows_web {

namespace {

constexpr std::string_view kImmutable = "public, max-age=2592000, immutable";
// The browser may store such an answer but must ask the server again before using it.
constexpr std::string_view kNoCache = "no-cache";
constexpr std::string_view kIndex = "index.html";

// Hidden entries, names that Windows treats specially (trailing dot or blank, drive colons,
// backslashes) and NUL never name a file of the front end.
bool acceptable_segments(std::string_view rel) {
    for (std::string_view s : text::split(rel, '/')) {
        // The leading-dot test also refuses "." and "..". Empty segments pass, so the root path is
        // accepted.
        if (s.starts_with('.') || s.ends_with(' ') || s.ends_with('.')) return false;
        // The explicit length 3 keeps the NUL in the set; without it the view would end before
        // that character.
        if (s.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) return false;
    }
    return true;
}

// Paths that belong to the server or to verification files, never to the front end.
bool reserved_path(std::string_view rel) {
    // Expects no leading slash. "api" and "api/users" match but "apidocs" does not, while ".php"
    // counts anywhere and in any letter case.
    return rel.starts_with("WW_verify_") || rel == "api" || rel.starts_with("api/") || rel == "config.js" ||
           rel == "door" || text::to_lower_ascii(rel).find(".php") != std::string::npos;
}

// Looks at the last non-empty segment and wants text on both sides of its last dot:
// "assets/app.js" qualifies, "users/42" does not.
bool last_segment_has_extension(std::string_view rel) {
    std::string_view last;
    for (std::string_view s : text::split(rel, '/'))
        if (!s.empty()) last = s;
    auto dot = last.rfind('.');
    return dot != std::string_view::npos && dot > 0 && dot + 1 < last.size();
}

// Gives nullopt for a file that cannot be opened, is not a regular file or fails while being read,
// so a partial content is never returned. The size from fstat merely reserves memory; reading goes
// on to the end of the file.
std::optional<std::string> read_whole_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string content;
        content.reserve(static_cast<std::size_t>(st.st_size));
        char buf[64 * 1024];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            if (n == 0) {
                out = std::move(content);
                break;
            }
            content.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return out;
}

}  // namespace

std::string_view mime_type_for_path(std::string_view path) {
    auto slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    constexpr std::string_view kOctets = "application/octet-stream";
    // The search starts at the second character, so a name like ".profile" has no extension.
    if (name == ".." || name.size() < 2 || name.find('.', 1) == std::string_view::npos) return kOctets;
    if (!text::is_valid_utf8(name)) return kOctets;
    std::string_view ext = name.substr(name.rfind('.') + 1);
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"html", "text/html; charset=utf-8"}, {"css", "text/css"},
        {"js", "application/javascript"},     {"mjs", "application/javascript"},
        {"json", "application/json"},         {"txt", "text/plain; charset=utf-8"},
        {"png", "image/png"},                 {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},               {"webp", "image/webp"},
        {"svg", "image/svg+xml"},             {"ico", "image/x-icon"},
        {"wasm", "application/wasm"},         {"woff", "font/woff"},
        {"woff2", "font/woff2"},
    };
    for (const auto& [e, type] : kTypes)
        if (e == ext) return type;
    return kOctets;
}

http::Response serve_static_web(const std::string& web_dir, const http::Request& req) {
    bool utf8 = true;
    std::string decoded = http::decode_path_component(req.path, &utf8);
    if (!utf8) return http::empty_response(404);
    // A view into decoded, which must outlive it. Dropping all leading slashes makes "//api/x"
    // meet the reserved test as "api/x".
    std::string_view rel = decoded;
    while (rel.starts_with('/')) rel.remove_prefix(1);
    // This comes before the method test, so a POST to an unmatched API path gets 404, not 405.
    if (!acceptable_segments(rel) || reserved_path(rel)) return http::empty_response(404);
    if (req.method != http::Method::Get && req.method != http::Method::Head) return http::empty_response(405);

    // "/users/42" gets the entry page so that the application can route it, while a missing
    // "/app.js" gets 404.
    bool own_file = !rel.empty() && last_segment_has_extension(rel);
    std::string file = web_dir + "/" + (own_file ? std::string(rel) : std::string(kIndex));
    auto content = read_whole_file(file);
    if (!content) return http::empty_response(404);

    // The entry page is revalidated on every load, whatever path led to it, so that a new release of
    // the front end reaches browsers at once; only the hashed asset files are immutable.
    std::string_view file_name = std::string_view(file).substr(file.find_last_of('/') + 1);
    // The name test matters for a path such as "assets/panel", which has no extension and was
    // given the entry page.
    bool immutable = rel.starts_with("assets/") && file_name != kIndex;

    http::Response res;
    res.status = 200;
    res.headers.set("content-type", std::string(mime_type_for_path(file)));
    res.headers.set("cache-control", std::string(immutable ? kImmutable : kNoCache));
    // Taken before the body is moved out; HEAD reports the same length as GET but sends no body.
    res.headers.set("content-length", std::to_string(content->size()));
    if (req.method == http::Method::Get) res.body = std::move(*content);
    return res;
}

}  // namespace tessaro::windows_web
