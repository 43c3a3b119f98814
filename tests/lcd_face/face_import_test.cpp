// POST /api/users/faces/import through the real server: the form and archive refusals, which entries
// count, how file names find their accounts, quality hints, and one transaction for the whole archive.
#include "lcd_face/face_server.hpp"

#include "core/sha256.hpp"
#include "core/zip/zip_writer.hpp"
#include "support/workbook_fixtures.hpp"

namespace tessaro::testing {
namespace {

using nlohmann::json;

constexpr const char* kRoute = "/api/users/faces/import";
// 67,108,864 bytes; an archive of exactly this size is still accepted.
constexpr std::size_t kMaxArchive = 64 * 1024 * 1024;

// The helpers build a form, send it as a given account and flatten the answer, so that a test can
// compare complete result lists.
class FaceImport : public FaceRoutes {
protected:
    // The content type carries the boundary that multipart_form used in the body, so the two must
    // be sent together.
    static HttpResult send(int as, const std::vector<FormField>& fields) {
        auto [body, type] = multipart_form(fields);
        return console_of(as).send_text("POST", kRoute, body, type);
    }
    // An empty manifest leaves the field out of the form altogether instead of sending it empty.
    static HttpResult import(int as, const std::string& archive, const std::string& manifest = "") {
        std::vector<FormField> fields{{"file", archive, "faces.zip"}};
        if (!manifest.empty()) fields.push_back({"quality_manifest", manifest});
        return send(as, fields);
    }
    static std::string photo(int variant) { return face_png(64, 64, variant); }
    static std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
        std::vector<zip::ZipEntry> list;
        for (const auto& [name, data] : entries) list.push_back({name, data});
        return *zip::write_zip(std::move(list));
    }
    // The result rows as "file status user_id" lines.
    static std::vector<std::string> rows(const json& answer) {
        std::vector<std::string> out;
        for (const auto& r : answer["details"]) {
            std::string line = r["file"].get<std::string>() + " " + r["status"].get<std::string>();
            if (r.contains("user_id")) line += " " + std::to_string(r["user_id"].get<int>());
            out.push_back(line);
        }
        return out;
    }
};

TEST_F(FaceImport, RefusalsBeforeAnyWork) {
    constexpr int org = 1131;
    int admin = manager(org, "30", 2);
    int member_level = manager(org, "30", 0);
    std::string small = zip_of({{"a.jpg", photo(1)}});
    std::vector<std::pair<std::string, std::string>> many;
    // These are folder entries without any data, which shows that the limit counts every entry of
    // the archive and not just photos.
    for (int i = 0; i < 2001; ++i) many.push_back({"d" + std::to_string(i) + "/", ""});

    EXPECT_EQ(import(member_level, small).body, error_body("当前账号没有此权限"));
    // Without a multipart content type there is no boundary, and the refusal comes as plain text
    // instead of the usual error body.
    auto plain = console_of(admin).send_text("POST", kRoute, "x", "text/plain");
    EXPECT_EQ(plain.status, 400);
    EXPECT_EQ(plain.body, "Invalid `boundary` for `multipart/form-data` request");
    EXPECT_EQ(send(admin, {{"quality_manifest", "{}"}}).body, error_body("请上传包含员工照片的 ZIP 压缩包"));
    EXPECT_EQ(import(admin, "not a zip at all").body, error_body("无法解析 ZIP 压缩包，请确认文件未损坏"));
    EXPECT_EQ(import(admin, zip_of(many)).body, error_body("单个 ZIP 最多包含 2000 个文件"));
    // This body breaks off inside the headers of a part. The next one has complete, empty headers
    // and breaks off in the part's content, which gives a different message.
    auto broken = console_of(admin).send_text("POST", kRoute, "--b\r\nbroken", "multipart/form-data; boundary=b");
    EXPECT_EQ(broken.body, error_body("上传表单解析失败"));
    auto cut = console_of(admin).send_text("POST", kRoute, "--b\r\n\r\nno end", "multipart/form-data; boundary=b");
    EXPECT_EQ(cut.body, error_body("读取 ZIP 文件失败"));
    // None of the refusals above may leave an audit row.
    EXPECT_EQ(audit(org), "");
}

TEST_F(FaceImport, TheArchiveMayHoldExactly64MiBAnd2000Entries) {
    constexpr int org = 1132;
    int admin = manager(org, "30", 2);
    // Builds an archive of an exact size: one with no filler gives the overhead, and the rest is
    // filled up. This works because the entry is written uncompressed, so each byte of filler adds
    // one byte to the archive.
    auto archive_of = [](std::size_t size) {
        auto build = [](std::size_t filler) {
            return *zip::write_zip({{"readme.txt", std::string(filler, 'r'), false}});
        };
        return build(size - build(0).size());
    };
    std::string limit = archive_of(kMaxArchive);
    ASSERT_EQ(limit.size(), kMaxArchive);
    auto r = import(admin, limit);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"details":[],"failed":0,"imported":0,"skipped":1,"unchanged":0})");
    // One byte more than the limit is enough for the refusal.
    limit += 'x';
    EXPECT_EQ(import(admin, limit).body, error_body("批量导入 ZIP 不可超过 64 MB"));

    std::vector<std::pair<std::string, std::string>> entries;
    // 1999 folders and one text file make exactly 2000 entries. Only the text file counts as
    // skipped, because folders are passed over without being counted.
    for (int i = 0; i < 1999; ++i) entries.push_back({"d" + std::to_string(i) + "/", ""});
    entries.push_back({"x.txt", "x"});
    auto full = import(admin, zip_of(entries));
    ASSERT_EQ(full.status, 200) << full.body.substr(0, 200);
    EXPECT_EQ(full.json()["skipped"], 1);
}

TEST_F(FaceImport, EntriesThatAreNotPhotosAndFileNamesThatFindAccounts) {
    constexpr int org = 1133;
    int admin = manager(org, "30", 2);
    int zhangsan = member(org, "zhangsan", "张三");
    int other_zhang = member(org, "zhang2", "张三");
    int lisi = member(org, "lisi", "李四");
    int disabled = member(org, "wangwu", "王五");
    // Gives the account an employee number, a card and an oid, so that file names can find it by
    // each of them. The changed disable flag must not keep it from being found.
    db().exec("UPDATE vorn_common.think_admin SET disable = 0, user_num = 'E1024', card = 'C77', oid = 'ding-9' "
              "WHERE id = " + std::to_string(disabled));
    member(org, "gone", "离职", 1);
    int unique = member(org, "zhaoliu", "赵六");

    // One byte over 2 MiB. Since the content is all zeros, the entry takes little room in the
    // archive and only its unpacked size is too large.
    RawEntry oversized = zero_bomb_entry("big.jpg", 2 * 1024 * 1024 + 1);
    RawEntry damaged = deflated_entry("lisi.png", photo(9));
    // Flipping one bit of the checksum makes reading the entry fail, although the photo inside is
    // valid.
    damaged.crc ^= 1;
    // The entries fall into three groups. Folders, hidden files, anything under __MACOSX and the
    // manifest leave no trace in the answer. readme.txt and the two names without an extension
    // make up the three skipped. The remaining eleven each get a result row.
    std::vector<RawEntry> entries{
        deflated_entry("photos/ZhangSan.JPG", photo(1)),
        deflated_entry("__MACOSX/photos/._zhangsan.jpg", photo(2)),
        deflated_entry("photos/.hidden/lisi.jpg", photo(2)),
        deflated_entry("photos/.DS_Store", "x"),
        deflated_entry("MANIFEST.CSV", "x"),
        stored_entry("photos/", ""),
        deflated_entry("readme.txt", "x"),
        deflated_entry("zhangsan", "x"),
        deflated_entry("zhangsan.", "x"),
        oversized,
        deflated_entry("张三.jpg", photo(3)),
        deflated_entry("zhangsan_张三.png", photo(4)),
        deflated_entry("E1024-张三.jpg", photo(5)),
        deflated_entry("离职.jpg", photo(6)),
        deflated_entry("赵六.webp", make_webp()),
        deflated_entry("c77.jpeg", "GIF89a" + std::string(40, '\0')),
        damaged,
        deflated_entry("nobody.jpg", photo(7)),
        deflated_entry("x_ding-9.png", photo(8)),
    };
    auto r = import(admin, make_zip(entries));
    ASSERT_EQ(r.status, 200) << r.body;
    json answer = r.json();
    // Rows follow the order of the archive and give the file name without its folders. Two
    // accounts are called 张三, so the name alone is ambiguous, while zhangsan_张三 is settled by the
    // login part. big.jpg has no user_id, whereas the unreadable lisi.png does name its account.
    EXPECT_EQ(rows(answer), (std::vector<std::string>{
                                "ZhangSan.JPG imported " + std::to_string(zhangsan),
                                "big.jpg invalid_image",
                                "张三.jpg ambiguous_name",
                                "zhangsan_张三.png imported " + std::to_string(zhangsan),
                                "E1024-张三.jpg imported " + std::to_string(disabled),
                                "离职.jpg unmatched",
                                "赵六.webp imported " + std::to_string(unique),
                                "c77.jpeg invalid_image " + std::to_string(disabled),
                                "lisi.png invalid_image " + std::to_string(lisi),
                                "nobody.jpg unmatched",
                                "x_ding-9.png imported " + std::to_string(disabled),
                            }));
    // Counts photos and not accounts: two imports each go to zhangsan and to the disabled account,
    // and one to 赵六, which makes five.
    EXPECT_EQ(answer["imported"], 5);
    EXPECT_EQ(answer["failed"], 6);
    EXPECT_EQ(answer["skipped"], 3);
    EXPECT_EQ(answer["details"][1]["reason"], "单张照片超过 2 MB");
    EXPECT_EQ(answer["details"][2]["reason"], "存在重名员工，请改用「账号_姓名.jpg」命名");
    EXPECT_EQ(answer["details"][5]["reason"], "未匹配到对应员工（请用账号、工号或唯一姓名命名）");
    EXPECT_EQ(answer["details"][7]["reason"], "仅支持 JPG、PNG 或 WebP 格式图片");
    EXPECT_EQ(answer["details"][8]["reason"], "读取压缩文件失败");
    EXPECT_EQ(answer["details"][0].dump(), R"({"file":"ZhangSan.JPG","name":"张三","quality_status":"unverified",)"
                                           R"("status":"imported","user_id":)" + std::to_string(zhangsan) + "}");
    // When several files find the same account, the last one in the archive stays: photo(4) has
    // replaced photo(1).
    EXPECT_EQ(profile(org, zhangsan, "source || '|' || photo_sha256"), "batch_import|" + sha256_hex(photo(4)));
    // The mime type and the width are joined without a separator, so this reads as image/webp with
    // a stored width of 0.
    EXPECT_EQ(profile(org, unique, "photo_mime || photo_width"), "image/webp0");
    EXPECT_EQ(profile(org, other_zhang, "count(*)"), "0");
    EXPECT_EQ(audit(org), "users.face_import:5");
}

TEST_F(FaceImport, QualityHintsAndASecondImportOfTheSameArchive) {
    constexpr int org = 1134;
    int admin = manager(org, "30", 2);
    int a = member(org, "hint.a"), b = member(org, "hint.b"), c = member(org, "hint.c");
    std::string archive = zip_of({{"in/hint.a.jpg", photo(1)}, {"hint.b.png", photo(2)}, {"hint.c.png", photo(3)}});
    // The first hint is a bare file name and finds in/hint.a.jpg in spite of the letter case; its
    // unknown key does no harm. The second names a folder, so it does not apply to hint.b.png at
    // the root.
    std::string manifest = R"({"HINT.A.JPG": {"quality_status": "ready", "quality_score": 0.93, "extra": 1},
                               "in/hint.b.png": {"quality_status": "READY", "quality_score": 0.5, "error_reason": " 模糊 "}})";
    // The archive is accepted under another field name, and the additional field without a file
    // name is ignored.
    auto r = send(admin, {{"other", archive, "faces.zip"}, {"file2", "ignored"}, {"quality_manifest", manifest}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["imported"], 3);
    EXPECT_EQ(profile(org, a, "quality_status || '|' || quality_score"), "ready|0.93");
    // In SQL, joining text with NULL gives NULL, so the missing score is first turned into "-" to
    // keep the rest of the line visible.
    EXPECT_EQ(profile(org, b, "quality_status || '|' || coalesce(quality_score::text, '-') || '|' || error_reason"),
              "unverified|-|");  // hints by full name need that full name: this one is at the root
    EXPECT_EQ(r.json()["details"][0]["quality_status"], "ready");

    // Again, with a manifest one of whose hints has no status: it is dropped whole.
    auto again = import(admin, archive, R"({"hint.c.png": {"quality_status": "ready"}, "hint.b.png": {"quality_score": 1}})");
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.json()["imported"], 0);
    // The photos are the same bytes as before, so they count as unchanged, and the second audit
    // row records zero imports.
    EXPECT_EQ(again.json()["unchanged"], 3);
    EXPECT_EQ(profile(org, c, "quality_status"), "unverified");
    EXPECT_EQ(audit(org), "users.face_import:3,users.face_import:0");

    // A hint with a word outside the eight stores "unverified" with the hint's score.
    auto other = zip_of({{"hint.c.png", photo(30)}});
    ASSERT_EQ(import(admin, other, R"({"hint.c.png": {"quality_status": "READY", "quality_score": 0.25}})").status, 200);
    EXPECT_EQ(profile(org, c, "quality_status || '|' || quality_score"), "unverified|0.25");
}

TEST_F(FaceImport, AnArchiveOverTheUnpackedLimitStoresNothing) {
    constexpr int org = 1135;
    int admin = manager(org, "30", 2);
    int first = member(org, "first");
    // The valid photo stands first, so it is reached before the limit is exceeded; finding no row
    // for it afterwards shows that the import is undone as a whole.
    std::vector<RawEntry> entries{deflated_entry("first.png", photo(1))};
    // Each entry is exactly 2 MiB and so passes the limit for a single photo. The 64 of them make
    // 128 MiB, and together with first.png the sum goes over the total.
    for (int i = 0; i < 64; ++i) entries.push_back(zero_bomb_entry("z" + std::to_string(i) + ".jpg", 2 * 1024 * 1024));
    auto r = import(admin, make_zip(entries));
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.body, error_body("解压后总体积超过 128 MB 上限"));
    EXPECT_EQ(profile(org, first, "count(*)"), "0");
    // The avatar table is checked too, since nothing of the import may remain there either.
    EXPECT_EQ(db().scalar("SELECT count(*) FROM ruvodev_native.user_avatars WHERE user_id = " + std::to_string(first)), "0");
    EXPECT_EQ(audit(org), "");
}

TEST_F(FaceImport, AnEmptyArchiveStillWritesItsAuditRow) {
    constexpr int org = 1136;
    int admin = manager(org, "30", 1);
    // An archive without entries is valid and answered with zero counts, unlike a file that is not
    // a ZIP. Level 1 is enough for the import, while level 0 was refused above.
    auto r = import(admin, zip_of({}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"details":[],"failed":0,"imported":0,"skipped":0,"unchanged":0})");
    EXPECT_EQ(audit(org), "users.face_import:0");
}

}  // namespace
}  // namespace tessaro::testing
