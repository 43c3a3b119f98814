// The static front end through the real server started with a web folder: which file answers, its
// type and cache rule, the refused paths and methods, and the security headers on every answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/server_process.hpp"
#include "support/shared_db.hpp"
#include "support/test_db.hpp"
#include "support/test_env.hpp"
#include "windows_web/static_web.hpp"

namespace tessaro::windows_web {
namespace {

using namespace tessaro::testing;
namespace fs = std::filesystem;

// 2592000 seconds are 30 days (30 * 86400).
constexpr const char* kImmutable = "public, max-age=2592000, immutable";

// The suite shares one server process and one web folder, made before its first test, so the tests
// must leave the files as they are.
class StaticWeb : public DatabaseTest {
protected:
    static void SetUpTestSuite() {
        std::string web = make_temp_dir("web");
        auto write = [&](const std::string& rel, const std::string& content) {
            fs::create_directories(fs::path(web + "/" + rel).parent_path());
            std::ofstream(web + "/" + rel, std::ios::binary) << content;
        };
        write("index.html", "<html>entry</html>");
        write("assets/app.js", "console.log(1)");
        write("assets/index.html", "<html>nested</html>");
        // Long and repetitive, so compression would pay off; a tiny file might stay plain for its
        // size alone.
        write("assets/style.css", std::string(5000, 'a'));
        write("LOGO.PNG", "png");
        write("data.json", "{}");
        // The files from here on exist but must not be served, so a 404 for them proves a refusal
        // and not just a missing file.
        write(".env", "secret");
        write("docs/.hidden/a.txt", "x");
        write("api/x.js", "x");
        write("config.js", "x");
        write("page.php", "x");
        write("WW_verify_abc.txt", "x");
        // A folder whose name looks like a file with an extension; asking for it has to give 404.
        fs::create_directories(web + "/folder.d");
        server_ = ServerProcess::start(db().url(), {{{"RUVODEV_WEB_DIR", web}}}).release();
    }
    static void TearDownTestSuite() {
        delete server_;
    }
    static HttpResult get(const std::string& path, const char* method = "GET") {
        // Each request offers gzip, so an answer without content-encoding is the server's own
        // choice.
        return server_->client().request(method, path, {{"Accept-Encoding", "gzip"}});
    }
    static inline ServerProcess* server_ = nullptr;
};

TEST_F(StaticWeb, PathsWithoutAnExtensionGetTheEntryPageRevalidated) {
    // Neither "/attendance/daily" nor "/assets/route-without-ext" exists as a file; both get the
    // entry page, so the front end can do its own routing. The last path is a real HTML file,
    // which shows that a page under /assets/ is revalidated too.
    for (const char* path : {"/", "/attendance/daily", "//settings", "/assets/route-without-ext", "/assets/index.html"}) {
        auto r = get(path);
        ASSERT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8") << path;
        EXPECT_EQ(r.header("cache-control"), "no-cache") << path;
    }
    EXPECT_EQ(get("/").body, "<html>entry</html>");
    EXPECT_EQ(get("/assets/index.html").body, "<html>nested</html>");
}

TEST_F(StaticWeb, AssetFilesAreImmutableAndNeverCompressed) {
    auto js = get("/assets/app.js");
    ASSERT_EQ(js.status, 200);
    EXPECT_EQ(js.header("content-type"), "application/javascript");
    EXPECT_EQ(js.header("cache-control"), kImmutable);
    EXPECT_EQ(js.body, "console.log(1)");

    // The query string must not become part of the file name, or this would be a 404.
    auto css = get("/assets/style.css?v=3");
    EXPECT_EQ(css.header("content-type"), "text/css");
    EXPECT_FALSE(css.has_header("content-encoding"));
    EXPECT_FALSE(css.has_header("x-request-id"));
    EXPECT_EQ(css.body.size(), 5000u);

    // An extension alone does not earn the long cache time: this file lies outside /assets/.
    EXPECT_EQ(get("/data.json").header("cache-control"), "no-cache");
    EXPECT_EQ(get("/LOGO.PNG").header("content-type"), "application/octet-stream");
    // A missing file with an extension is a 404 and not the entry page, so a browser never
    // receives HTML where it asked for a script.
    EXPECT_EQ(get("/assets/missing.js").status, 404);
    EXPECT_EQ(get("/folder.d").status, 404);
}

TEST_F(StaticWeb, HeadAnswersTheLengthWithoutTheBody) {
    auto r = get("/index.html", "HEAD");
    EXPECT_EQ(r.status, 200);
    // "<html>entry</html>" has 6 + 5 + 7 = 18 bytes.
    EXPECT_EQ(r.header("content-length"), "18");
    EXPECT_EQ(r.body, "");
}

TEST_F(StaticWeb, RefusedPathsAre404AndOtherMethods405) {
    // The encoded forms check that refusal works on the decoded path: %2e%2e is "..", %2F a slash,
    // %5C a backslash, %00 a zero byte, and %FF is not valid UTF-8. "/name./x" and "/name%20/x"
    // have segments ending in a dot or a space, which Windows drops from file names.
    // "/x/PAGE.PHP/y" checks another letter case and a middle segment.
    for (const char* path :
         {"/api", "/api/x.js", "/config.js", "/door", "/page.php", "/x/PAGE.PHP/y", "/WW_verify_abc.txt", "/.env",
          "/docs/.hidden/a.txt", "/assets/%2e%2e/index.html", "/a%2F..%2F..%2Fetc/passwd", "/name./x", "/name%20/x",
          "/c:/x.js", "/a%5Cb.js", "/a%00.js", "/%FF.js"}) {
        auto r = get(path);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.body, "") << path;
        EXPECT_FALSE(r.has_header("content-type")) << path;
        EXPECT_EQ(r.header("x-frame-options"), "SAMEORIGIN") << path;
        EXPECT_FALSE(r.has_header("content-encoding")) << path;
    }
    EXPECT_EQ(get("/", "POST").status, 405);
    EXPECT_EQ(get("/assets/app.js", "DELETE").status, 405);
    // Paths that no route matches go to the front end, outside the router's layers.
    auto api = get("/api/nothing", "POST");
    EXPECT_EQ(api.status, 404);
    EXPECT_FALSE(api.has_header("x-request-id"));
}

// An address that a route matches is still answered by that route, not by the web folder, and the
// security headers are added to it.
TEST_F(StaticWeb, RoutesKeepTheirAnswersAndGainTheSecurityHeaders) {
    auto r = get("/api/health");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(r.header("permissions-policy"), "camera=(self), microphone=(self), geolocation=(), payment=(), usb=()");
    EXPECT_EQ(get("/api/unknown").status, 404);
}

// What counts is the text after the last dot of the last segment: "a.tar.gz" is looked up as gz,
// and the dot in "dir.v2/file" belongs to a folder. Unknown, missing or upper-case extensions get
// the general binary type.
TEST(MimeTypes, ByExactLowerCaseExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.html", "text/html; charset=utf-8"}, {"x/y.mjs", "application/javascript"}, {"a.woff2", "font/woff2"},
        {"a.svg", "image/svg+xml"}, {"a.JPG", "application/octet-stream"}, {"..", "application/octet-stream"},
        {".bashrc", "application/octet-stream"}, {"noext", "application/octet-stream"}, {"a.tar.gz", "application/octet-stream"},
        {"dir.v2/file", "application/octet-stream"}, {"a.ico", "image/x-icon"}, {"a.wasm", "application/wasm"},
    };
    for (auto [path, type] : cases) EXPECT_EQ(mime_type_for_path(path), type) << path;
}

}  // namespace
}  // namespace tessaro::windows_web
