// GET /api/users/faces/export through the real server: the archive's photos and their names, the
// manifest, the filters, and memory that stays bounded however many accounts the archive holds.
#include "lcd_face/face_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/encoding.hpp"
#include "core/text.hpp"
#include "core/zip/zip_reader.hpp"
#include "lcd_face/face_export.hpp"
#include "support/raw_connection.hpp"
#include "support/server_process.hpp"
#include "support/workbook_fixtures.hpp"

namespace tessaro::testing {
namespace {

using nlohmann::json;

// Holds the unpacked export in archive order. manifest() returns the last entry, so it relies on
// the export writing manifest.csv after the photos. An archive that could not be opened has no
// entries and gives an empty manifest.
struct Archive {
    std::vector<std::pair<std::string, std::string>> entries;  // name, content
    std::string manifest() const { return entries.empty() ? "" : entries.back().second; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.first);
        return out;
    }
};

// A gtest ASSERT cannot be used in a function that returns a value, so a failed open is recorded
// with EXPECT and an empty Archive goes back, which the callers' comparisons then also reject.
Archive read_archive(const std::string& bytes) {
    auto zip = zip::ZipReader::open(bytes, 100000);
    EXPECT_TRUE(zip);
    Archive a;
    if (!zip) return a;
    // An entry that cannot be read keeps its place with the text "<unreadable>", so names and
    // indexes still line up and a content check fails visibly. Reads are given a limit of 1 << 26
    // bytes, which is 64 MiB.
    for (std::uint64_t i = 0; i < zip->entry_count(); ++i)
        a.entries.push_back({std::string(*zip->name(i)), zip->read(i, 1 << 26).value_or("<unreadable>")});
    return a;
}

// The fixture writes profile rows directly with SQL, so a test can combine status, source, type
// and deletion as it likes without going through an upload.
class FaceExport : public FaceRoutes {
protected:
    // The mime goes into both the photo_mime column and the data URL. With `deleted` the photo
    // text is emptied and deleted_at is set, whatever bytes were passed. Only the photo is quoted
    // by sql_text, so mime, status and source must be literals without quotes.
    static void store(int org, int user, const std::string& mime, const std::string& bytes, const std::string& status = "ready",
                      const std::string& source = "manual", bool deleted = false) {
        db().exec("INSERT INTO ruvodev_native.user_face_profiles (user_id, org_num, source, photo_sha256, photo_mime, "
                  "face_photo_data, quality_status, deleted_at) VALUES (" + std::to_string(user) + ", " + std::to_string(org) +
                  ", '" + source + "', 'x', '" + mime + "', " + (deleted ? "''" : sql_text(data_url(mime, bytes))) + ", '" +
                  status + "', " + (deleted ? "now()" : "NULL") + ")");
    }
    // The query is appended as it stands, so the caller brings the question mark and any
    // percent-encoding.
    static HttpResult export_of(int as, const std::string& query = "") {
        return console_of(as).get("/api/users/faces/export" + query);
    }
};

TEST_F(FaceExport, PhotosAreNamedAfterTheirAccountsAndTheManifestComesLast) {
    // Each test here works in organisations of its own, because the manifest is compared as a
    // complete list of an organisation's accounts.
    constexpr int org = 1141;
    int dept = insert_department(db(), {.org_num = org, .name = "研发, 一部"});
    // The manager is an account of the organisation too. Having no photo, it takes the first
    // manifest row with the status "missing".
    int admin = manager(org, "30", 2);
    // Login names differ, but their name parts only in letter case: the later account gets its id.
    int a = insert_account(db(), {.org_num = org, .username = "zhang/san", .real_name = "张三", .department_id = dept});
    int b = insert_account(db(), {.org_num = org, .username = "Zhang:San", .real_name = "张三"});
    // Without a real name the login stands in for it, both in the manifest column and in the file
    // name, which becomes solo_solo.png.
    int c = insert_account(db(), {.org_num = org, .username = "solo", .real_name = std::nullopt});
    // Nothing of "._." survives trimming, so its part becomes "user". In the real name the quotes
    // turn into underscores and the last one is trimmed: Li, "Lei" gives "Li, _Lei". The comma
    // stays, which makes the manifest quote both fields.
    int d = insert_account(db(), {.org_num = org, .username = "._.", .real_name = "Li, \"Lei\""});
    int e = insert_account(db(), {.org_num = org, .username = std::string(60, 'x'), .real_name = "a/b:c"});
    int f = member(org, "nophoto");
    // This account gets a deleted profile below, and must look the same as one that never had a
    // photo: "missing", with no source and no file name.
    int g = member(org, "tomb");
    // A ready photo is stored for this account, yet it may appear neither among the photos nor in
    // the manifest.
    int gone = member(org, "gone", "", 1);
    int h = member(org, "webp");
    std::string jpeg = make_jpeg(100, 100);
    store(org, a, "image/jpeg", jpeg);
    // A photo whose check failed is still exported, and its status is told only by the manifest.
    store(org, b, "image/jpeg", jpeg, "no_face", "batch_import");
    store(org, c, "image/png", jpeg, "unverified", "oauth_backfill");  // the mime decides the extension
    store(org, d, "image/jpeg", jpeg);
    store(org, e, "image/jpeg", jpeg);
    store(org, g, "image/jpeg", jpeg, "consent_revoked", "manual", true);
    store(org, gone, "image/jpeg", jpeg);
    store(org, h, "image/webp", make_webp());

    auto r = export_of(admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "application/zip");
    EXPECT_EQ(r.header("content-disposition"), "attachment; filename=\"user-faces-export.zip\"");
    EXPECT_EQ(r.header("cache-control"), "no-store");
    // Chunked encoding means the answer carries no total length up front, which fits an archive
    // sent while it is being built.
    EXPECT_EQ(r.header("transfer-encoding"), "chunked");
    Archive archive = read_archive(r.body);
    std::string x48(48, 'x');
    // "/" and ":" both become "_", giving zhang_san_张三 and Zhang_San_张三. Those would overwrite
    // each other on a file system that ignores case, so the second carries its account id.
    EXPECT_EQ(archive.names(), (std::vector<std::string>{"zhang_san_张三.jpg", "Zhang_San_张三_" + std::to_string(b) + ".jpg",
                                                         "solo_solo.png", "user_Li, _Lei.jpg", x48 + "_a_b_c.jpg",
                                                         "webp_webp.webp", "manifest.csv"}));
    EXPECT_EQ(archive.entries[0].second, jpeg);
    // Index 5 is the webp photo: the entries before it belong to a, b, c, d and e, as the accounts
    // without a photo add no entry.
    EXPECT_EQ(archive.entries[5].second, make_webp());
    auto id = [](int v) { return std::to_string(v); };
    // The whole text is compared, so the byte-order mark, the column order, the quoting and the
    // newline after the last row are all fixed here. The manager's login is "mgr" followed by its
    // group id, which is why the group id is read back from the database.
    EXPECT_EQ(archive.manifest(),
              "\xEF\xBB\xBFuser_id,username,real_name,department,face_status,face_source,filename\n" +
                  id(admin) + ",mgr" + db().scalar("SELECT groupid FROM vorn_common.think_admin WHERE id = " + id(admin)) +
                  ",mgr" + db().scalar("SELECT groupid FROM vorn_common.think_admin WHERE id = " + id(admin)) + ",,missing,,\n" +
                  id(a) + ",zhang/san,张三,\"研发, 一部\",ready,manual,zhang_san_张三.jpg\n" +
                  id(b) + ",Zhang:San,张三,,no_face,batch_import,Zhang_San_张三_" + id(b) + ".jpg\n" +
                  id(c) + ",solo,solo,,unverified,oauth_backfill,solo_solo.png\n" +
                  id(d) + ",._.,\"Li, \"\"Lei\"\"\",,ready,manual,\"user_Li, _Lei.jpg\"\n" +
                  id(e) + "," + std::string(60, 'x') + ",a/b:c,,ready,manual," + x48 + "_a_b_c.jpg\n" +
                  id(f) + ",nophoto,nophoto,,missing,,\n" +
                  id(g) + ",tomb,tomb,,missing,,\n" +
                  id(h) + ",webp,webp,,ready,manual,webp_webp.webp\n");
    // The archive is deflated, the manifest's first bytes the byte-order mark.
    EXPECT_EQ(r.body.substr(8, 2), std::string("\x08\x00", 2));
}

TEST_F(FaceExport, FiltersByStatusAndDepartment) {
    constexpr int org = 1142;
    int admin = manager(org, "30", 1);
    int dept = insert_department(db(), {.org_num = org, .name = "一部"});
    std::string jpeg = make_jpeg(64, 64);
    int ready = insert_account(db(), {.org_num = org, .username = "f.ready", .department_id = dept});
    int failed = member(org, "f.failed");
    int bare = member(org, "f.bare");
    store(org, ready, "image/jpeg", jpeg);
    store(org, failed, "image/jpeg", jpeg, "low_quality", "batch_import");
    // Returns the first column of each manifest row. The header, with the byte-order mark, is
    // skipped by starting after the first newline. The walk counts on each row ending in a newline
    // and on no field containing one. For an empty manifest find gives npos, npos + 1 wraps to 0,
    // and the loop does not run.
    auto manifest_ids = [&](const std::string& query) {
        auto r = export_of(admin, query);
        EXPECT_EQ(r.status, 200) << query << " " << r.body;
        std::string manifest = read_archive(r.body).manifest();
        std::vector<std::string> ids;
        std::size_t at = manifest.find('\n') + 1;
        while (at < manifest.size()) {
            std::size_t comma = manifest.find(',', at);
            ids.push_back(manifest.substr(at, comma - at));
            at = manifest.find('\n', at) + 1;
        }
        return ids;
    };
    auto id = [](int v) { return std::to_string(v); };
    // "failed" is a group and not a stored status: the row it finds here holds low_quality.
    EXPECT_EQ(manifest_ids("?status=failed"), std::vector<std::string>{id(failed)});
    // Spaces around the status are trimmed before it is compared.
    EXPECT_EQ(manifest_ids("?status=%20ready%20"), std::vector<std::string>{id(ready)});
    // Accounts without a profile count as missing, the requesting manager among them.
    EXPECT_EQ(manifest_ids("?status=missing"), (std::vector<std::string>{id(admin), id(bare)}));
    // The comparison minds letter case, and an unknown status keeps no account instead of being
    // refused. "all" is such an unknown word, too.
    EXPECT_TRUE(manifest_ids("?status=FAILED").empty());
    EXPECT_TRUE(manifest_ids("?status=all").empty());
    EXPECT_EQ(manifest_ids("?department_id=" + id(dept)), std::vector<std::string>{id(ready)});
    // Zero, a negative department and an empty status all mean no filter, so the manager and the
    // three accounts come back.
    EXPECT_EQ(manifest_ids("?department_id=0").size(), 4u);
    EXPECT_EQ(manifest_ids("?department_id=-3&status=").size(), 4u);
    // Only the manifest when nothing is kept.
    EXPECT_EQ(read_archive(export_of(admin, "?status=all").body).names(), std::vector<std::string>{"manifest.csv"});

    // A department that is not a number is refused while the query is parsed, with a plain text
    // message instead of the usual error body.
    auto bad = export_of(admin, "?department_id=abc");
    EXPECT_EQ(bad.status, 400);
    EXPECT_TRUE(bad.body.starts_with("Failed to deserialize query string")) << bad.body;
    // Giving the same parameter twice is refused as well, so neither value silently wins.
    EXPECT_EQ(export_of(admin, "?status=a&status=b").status, 400);
    // Same level, different group: "31" is refused where "30" was let in above.
    EXPECT_EQ(export_of(manager(org, "31", 2)).body, error_body("当前账号没有此权限"));
    EXPECT_EQ(export_of(bare).status, 403);
}

// Pins how one part of a file name is made: characters that file systems reject become
// underscores, spaces, dots and underscores are trimmed from both ends, the length is limited to
// 48 characters, and "user" replaces a part with nothing left.
TEST(FaceFileNames, PartsAreTrimmedPlainAndBounded) {
    using lcd_face::face_file_name_part;
    EXPECT_EQ(face_file_name_part("  张三  "), "张三");
    // Each of the nine characters gives its own underscore; runs are not merged.
    EXPECT_EQ(face_file_name_part("a\"*/:<>?\\|b"), "a_________b");
    // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
    // and "c" is one.
    EXPECT_EQ(face_file_name_part("a\tb\x7f" "c"), "a_b_c");
    EXPECT_EQ(face_file_name_part(" ._ name _. "), "name");
    EXPECT_EQ(face_file_name_part("..__"), "user");
    EXPECT_EQ(face_file_name_part(""), "user");
    // Sixty characters are cut to 48, the 30 x and the first 18 y.
    EXPECT_EQ(face_file_name_part(std::string(30, 'x') + std::string(30, 'y')), std::string(30, 'x') + std::string(18, 'y'));
    std::string wide;
    for (int i = 0; i < 50; ++i) wide += "图";
    // The limit counts characters and not bytes: each of these takes three bytes in UTF-8, so the
    // 48 that are kept fill 144 bytes.
    EXPECT_EQ(text::char_count(face_file_name_part(wide)), 48u);
}

// Names built from account texts stay plain file names: whoever unpacks the archive gets every photo
// inside the folder it unpacks to, whatever the login names say.
TEST(FaceFileNames, AccountTextsNeverLeadOutOfTheArchiveFolder) {
    using lcd_face::face_file_name_part;
    // Both slash styles are covered, as the archive may be unpacked on Windows, where the
    // backslash separates folders and a colon follows the drive letter.
    for (const char* hostile : {"..", "../../etc/passwd", "..\\..\\boot.ini", "/etc/shadow", "C:\\Windows", "a/../../b",
                                "\\\\host\\share", ". .", "..\t.."}) {
        std::string part = face_file_name_part(hostile);
        EXPECT_EQ(part.find_first_of("/\\:"), std::string::npos) << hostile << " -> " << part;
        EXPECT_FALSE(part.starts_with('.')) << hostile << " -> " << part;
        // Something other than dots, underscores and spaces must remain, so a part can never be
        // just "..".
        EXPECT_NE(part.find_first_not_of("._ "), std::string::npos) << hostile << " -> " << part;
    }
    // The slashes become underscores first, giving ".._.._etc_passwd", and the trimming then
    // removes everything before "etc".
    EXPECT_EQ(face_file_name_part("../../etc/passwd"), "etc_passwd");
    EXPECT_EQ(face_file_name_part(".."), "user");
}

// Reads an answer from the socket as it comes, keeping only its head and counting its bytes.
struct Streamed {
    std::string head;
    std::uint64_t bytes = 0;
    bool complete = false;  // the chunked body's last chunk arrived
};

// Uses a bare socket so that the test process does not collect some 80 MB of answer. A failed
// connection returns the default Streamed, whose `complete` is false.
Streamed stream_get(std::uint16_t port, const std::string& target, const std::string& token) {
    Streamed out;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return out;
    }
    // "Connection: close" makes the server end the connection after the answer, which is what ends
    // the receive loop.
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nCookie: ruvodev_session=" +
                          token + "\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string tail;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // An orderly close and an error both end the loop. The difference shows in `complete`,
        // which needs the last chunk to have arrived.
        if (n <= 0) break;
        // Counts everything received, including the head and the chunk framing, so the sum is
        // somewhat larger than the archive.
        out.bytes += static_cast<std::uint64_t>(n);
        // Each read adds at most 4096 bytes and only while fewer than 4096 are held, so the head
        // stays below 8 KiB.
        if (out.head.size() < 4096) out.head.append(buffer, static_cast<std::size_t>(std::min<ssize_t>(n, 4096)));
        tail.append(buffer, static_cast<std::size_t>(n));
        // The end mark of seven bytes may be split over two reads, so the last 64 bytes are
        // carried along.
        if (tail.size() > 64) tail.erase(0, tail.size() - 64);
    }
    ::close(fd);
    out.complete = tail.ends_with("\r\n0\r\n\r\n");
    return out;
}

// The server's highest resident memory while `work` runs, in KiB.
template <class F>
std::size_t peak_while(int pid, F work) {
    // Both variables are atomic because the sampler thread and the caller share them. While the
    // sampler runs it alone writes `peak`, so its load, max and store cannot lose a value.
    std::atomic<bool> running{true};
    std::atomic<std::size_t> peak{resident_kib(pid)};
    std::thread sampler([&] {
        while (running) {
            peak = std::max(peak.load(), resident_kib(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    work();
    // The flag has to fall before the join, or the sampler would never leave its loop. One more
    // reading afterwards covers the time since its last sample.
    running = false;
    sampler.join();
    return std::max(peak.load(), resident_kib(pid));
}

TEST_F(FaceExport, MemoryDoesNotGrowWithTheNumberOfAccounts) {
    constexpr int small_org = 1151, large_org = 1152;
    // A server of its own, whose allocator hands freed memory back for reuse at once, so that what it
    // holds is what the export keeps, not what the sanitizer remembers.
    const char* base = std::getenv("ASAN_OPTIONS");
    // The option is appended to whatever is already set, with a colon between only if there is
    // something before it.
    std::string asan = std::string(base ? base : "") + (base && *base ? ":" : "") + "quarantine_size_mb=1";
    auto server = ServerProcess::start(db().url(), {.env = {{"ASAN_OPTIONS", asan}}});
    ASSERT_TRUE(server && server->port());

    // Photos of 8 KiB (noise after a JPEG header, which deflate cannot shrink): 80 MiB for the large
    // organisation, ten times the small one.
    std::string photo = make_jpeg(64, 64);
    std::uint32_t x = 12345;
    // A linear congruential generator with a fixed seed, so each run builds the same photo. The
    // top eight bits are used because the low bits of such a generator repeat after short periods.
    while (photo.size() < 8 * 1024) {
        x = x * 1103515245 + 12345;
        photo += static_cast<char>(x >> 24);
    }
    std::string url = data_url("image/jpeg", photo);
    std::map<int, std::string> tokens;
    for (auto [org, count] : {std::pair{small_org, 1000}, std::pair{large_org, 10000}}) {
        tokens[org] = insert_session(db(), manager(org, "30", 2));
        db().exec("INSERT INTO vorn_common.think_admin (org_num, username, real_name, is_delete, status, disable) "
                  "SELECT " + std::to_string(org) + ", 'm' || n, '成员' || n, 0, 1, 1 FROM generate_series(1, " +
                  std::to_string(count) + ") n");
        // The photo text is sent once for each organisation and multiplied by the database. The
        // pattern m% also takes in the manager, whose login starts with "mgr".
        db().exec("INSERT INTO ruvodev_native.user_face_profiles (user_id, org_num, source, photo_sha256, face_photo_data) "
                  "SELECT id, org_num, 'manual', 'x', " + sql_text(url) + " FROM vorn_common.think_admin WHERE org_num = " +
                  std::to_string(org) + " AND username LIKE 'm%'");
    }
    // The reading before the request is taken anew for each export, so a peak is compared with
    // what the server held just before.
    auto measure = [&](int org) {
        Streamed got;
        std::size_t before = resident_kib(server->pid());
        std::size_t peak = peak_while(server->pid(), [&] { got = stream_get(server->port(), "/api/users/faces/export", tokens[org]); });
        EXPECT_TRUE(got.head.starts_with("HTTP/1.1 200")) << got.head.substr(0, 200);
        EXPECT_TRUE(got.complete);
        return std::tuple{got.bytes, before, peak};
    };
    measure(small_org);  // warms the server's pools and caches
    auto [small_bytes, small_before, small_peak] = measure(small_org);
    auto [large_bytes, large_before, large_peak] = measure(large_org);
    // 10,000 photos of 8 KiB are about 78 MiB, so more than 75 MiB shows that the photos really
    // went out and hardly shrank.
    EXPECT_GT(large_bytes, 75u * 1024 * 1024);
    EXPECT_GT(large_bytes, 9 * small_bytes);
    std::printf("[face export] %llu bytes: peak %zu KiB (from %zu); %llu bytes: peak %zu KiB (from %zu)\n",
                static_cast<unsigned long long>(small_bytes), small_peak, small_before,
                static_cast<unsigned long long>(large_bytes), large_peak, large_before);
    // Ten times the accounts and the bytes (75 MB more), and the export's own memory grows by the
    // directory and the manifest lines (some 150 bytes an account); the sanitizer's allocator adds a
    // slack that varies by several MiB from run to run. Holding the photos would add 75 MB.
    std::size_t small_growth = small_peak - small_before, large_growth = large_peak - large_before;
    // resident_kib counts in KiB, so 24 * 1024 is 24 MiB of slack. The fixed cap of 48 MiB below
    // it also stays well under the 78 MiB of photos.
    EXPECT_LT(large_growth, small_growth + 24 * 1024);
    EXPECT_LT(large_growth, 48u * 1024);
    EXPECT_EQ(server->stop(), 0);
}

}  // namespace
}  // namespace tessaro::testing
