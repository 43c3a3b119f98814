// The branding routes through the real server: the public and the signed-in views, the form data with
// its version, and the save with its checks, its writes of changed settings only, the organisation's
// entry code and custom domain, and the version check between two administrators.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "core/encoding.hpp"
#include "support/console.hpp"
#include "support/fixtures.hpp"
#include "support/server_process.hpp"
#include "support/shared_db.hpp"
#include "support/workbook_fixtures.hpp"

namespace tessaro::testing {
namespace {

using nlohmann::json;

// The type is written as given and not checked against the bytes, so tests can build URLs whose
// label and content disagree.
std::string data_url(std::string_view type, std::string_view bytes) {
    return "data:" + std::string(type) + ";base64," + encoding::base64_encode(bytes);
}
std::string png_url(int w, int h) { return data_url("image/png", make_png(w, h)); }

// With these overrides the form reports the deployment mode as multi, and one server can serve a
// new organisation for each test. The single-organisation case starts a server of its own.
EnvOverrides multi_organisation() {
    return {{"RUVODEV_SINGLE_ORG", std::nullopt}, {"RUVODEV_DEPLOYMENT_MODE", std::nullopt},
            {"RUVODEV_DEFAULT_ORG", std::nullopt}};
}

class BrandingRoutes : public DatabaseTest {
protected:
    // One server is shared by the whole suite. Ownership leaves the smart pointer here and ends
    // with the delete in TearDownTestSuite.
    static void SetUpTestSuite() { server_ = ServerProcess::start(db().url(), {.env = multi_organisation()}).release(); }
    static void TearDownTestSuite() { delete server_; }

    void SetUp() override {
        // Each test gets its own number, so rows left in the database by another test do not
        // disturb its counts. Tests that need further organisations add 1000 or more to stay clear
        // of this sequence.
        org_ = next_org_++;
        insert_organisation(db(), {.org_num = org_});
        int role = insert_role(db(), {.org_num = org_, .rules = "33", .scope = 2});
        user_ = insert_account(db(), {.org_num = org_, .username = "brand" + std::to_string(org_), .role_id = role});
        admin_ = std::make_unique<Console>(server_->client(), insert_session(db(), user_));
    }
    json form() const {
        auto r = admin_->get("/api/settings/branding");
        // This has to be EXPECT: the ASSERT macros return without a value and do not compile in a
        // function that returns one.
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }
    // The form as read, changed by `changes`, with the version read.
    json update(const json& changes = json::object()) const {
        // Each call reads the form again, so the body carries the version current at that moment.
        // A test of a stale save must build its body before the other save runs. Images, suffixes,
        // code and domain are left out unless `changes` names them, and a save leaves omitted ones
        // as they are.
        json f = form();
        json body{{"version", f["version"]}, {"title", f["branding"]["title"]},
                  {"show_logo", f["branding"]["show_logo"]}, {"show_favicon", f["branding"]["show_favicon"]}};
        // Keys in `changes` replace those above and new ones are added.
        body.update(changes);
        return body;
    }
    HttpResult save(const json& body) const { return admin_->send("PUT", "/api/settings/branding", body); }
    void store(const std::string& name, const std::string& value) const {
        exec("INSERT INTO vorn_common.think_config (org_num, name, value) VALUES (" + std::to_string(org_) + ", " +
             sql_text(name) + ", " + sql_text(value) + ")");
    }
    std::string setting(const std::string& name) const {
        return scalar("SELECT coalesce(string_agg(coalesce(value, '<null>'), ';'), '<none>') FROM vorn_common.think_config "
                      "WHERE org_num = " + std::to_string(org_) + " AND name = " + sql_text(name));
    }
    std::string lifecycle() const {
        return scalar("SELECT coalesce((SELECT org_code || '|' || custom_domain FROM ruvodev_native.org_lifecycle "
                      "WHERE org_num = " + std::to_string(org_) + "), '<none>')");
    }
    std::string audits() const {
        // Counts only entries that name this test's organisation both as owner and as resource,
        // and its administrator as the actor.
        return scalar("SELECT count(*) FROM ruvodev_native.audit WHERE action = 'settings.branding' AND org = " +
                      std::to_string(org_) + " AND resource_id = " + std::to_string(org_) +
                      " AND actor = " + std::to_string(user_));
    }
    static inline ServerProcess* server_ = nullptr;
    static inline int next_org_ = 9601;
    int org_ = 0, user_ = 0;
    std::unique_ptr<Console> admin_;
};

TEST_F(BrandingRoutes, TheFormOfAnOrganisationWithoutBranding) {
    json f = form();
    // The whole object is compared, so an added field fails here too. With nothing stored, both
    // images count as shown, the version is empty and the organisation's name falls back to its
    // number.
    EXPECT_EQ(f, json({{"branding", {{"title", ""}, {"show_logo", true}, {"show_favicon", true}, {"logo", nullptr},
                                     {"favicon", nullptr}}},
                       {"version", ""},
                       {"logo_missing", false},
                       {"favicon_missing", false},
                       {"account_append_show", false},
                       {"account_suffix", ""},
                       {"org_num", org_},
                       {"official_org_name", std::to_string(org_)},
                       {"org_code", ""},
                       {"custom_domain", ""},
                       {"deployment_mode", "multi"}}));
    // Once a display name exists it replaces the number, without its outer blanks.
    insert_org_lifecycle(db(), {.org_num = org_, .code = "acme", .custom_domain = "kq.acme.cn", .display_name = " 顶点 "});
    f = form();
    EXPECT_EQ(f["official_org_name"], "顶点");
    EXPECT_EQ(f["org_code"], "acme");
    EXPECT_EQ(f["custom_domain"], "kq.acme.cn");
}

TEST_F(BrandingRoutes, TheViewsHideWhatIsSwitchedOffAndTheFormShowsIt) {
    std::string logo = png_url(100, 40);
    store("web_site_title", " 考勤 ");
    store("web_site_logo", logo);
    store("web_site_logo_show", "0");
    store("web_favicon_logo", "uploads/missing.png");
    store("web_favicon_logo_show", " 1 ");
    store("account_append_show", "1");
    // Both the ASCII and the full-width comma separate names. The leading @ is dropped,
    // EXAMPLE.COM repeats Example.com in another case and the first spelling stays, the empty item
    // is skipped, and a..b and "two words" are not valid names. Two names remain.
    store("account_suffix", " @Example.com ,EXAMPLE.COM， my_corp.cn,, a..b, two words");
    // The favicon is switched on but its file is missing, so the flag is true while the image is
    // null. The logo is null because it is switched off.
    json expected = {{"title", "考勤"}, {"show_logo", false}, {"show_favicon", true}, {"logo", nullptr},
                     {"favicon", nullptr}, {"account_suffixes", {"Example.com", "my_corp.cn"}}};
    auto session = admin_->get("/api/session/branding");
    ASSERT_EQ(session.status, 200) << session.body;
    EXPECT_EQ(session.json(), expected);
    EXPECT_EQ(server_->client().get("/api/session/organizations/" + std::to_string(org_) + "/branding").json(), expected);

    json f = form();
    EXPECT_EQ(f["branding"]["logo"], logo) << "the form carries the hidden logo";
    EXPECT_EQ(f["logo_missing"], false);
    EXPECT_EQ(f["favicon_missing"], true) << "a stored file the asset store lacks";
    EXPECT_EQ(f["account_append_show"], true);
    // The form returns the suffix text as stored, apart from outer blanks, so an administrator
    // sees even the items the views skip.
    EXPECT_EQ(f["account_suffix"], "@Example.com ,EXAMPLE.COM， my_corp.cn,, a..b, two words");
    std::string version = f["version"];
    // Seven settings are stored, and the version holds one comma-separated part for each, hence
    // six commas.
    EXPECT_EQ(std::count(version.begin(), version.end(), ','), 6) << version;

    exec("UPDATE vorn_common.think_config SET value = 'true' WHERE org_num = " + std::to_string(org_) +
         " AND name = 'web_favicon_logo_show'");
    EXPECT_EQ(admin_->get("/api/session/branding").json()["show_favicon"], false) << "only \"1\" shows";
    EXPECT_EQ(server_->client().get("/api/session/branding").body, error_body("请重新登录"));
}

TEST_F(BrandingRoutes, ThePublicViewAnswersOnlyForOrganisationsThatMaySignIn) {
    EXPECT_EQ(server_->client().get("/api/session/organizations/" + std::to_string(org_) + "/branding").status, 200);
    EXPECT_EQ(server_->client().get("/api/session/organizations/abc/branding").status, 400);
    for (std::string org : {"-1", "98765"})
        EXPECT_EQ(server_->client().get("/api/session/organizations/" + org + "/branding").body, error_body("组织不存在"))
            << org;
    // The organisation still exists, but disabling its sign-in is enough to hide its branding.
    insert_org_lifecycle(db(), {.org_num = org_, .login_enabled = false});
    EXPECT_EQ(server_->client().get("/api/session/organizations/" + std::to_string(org_) + "/branding").status, 404);

    // The server starts before its organisation's row is inserted and still finds it, so existence
    // is looked up per request. The organisation numbered 2000 higher exists as well, yet this
    // server answers 404 for it.
    auto single = ServerProcess::start(db().url(), {.env = {{"RUVODEV_SINGLE_ORG", std::to_string(org_ + 1000)}}});
    insert_organisation(db(), {.org_num = org_ + 1000});
    EXPECT_EQ(single->client().get("/api/session/organizations/" + std::to_string(org_ + 1000) + "/branding").status, 200);
    insert_organisation(db(), {.org_num = org_ + 2000});
    EXPECT_EQ(single->client().get("/api/session/organizations/" + std::to_string(org_ + 2000) + "/branding").status, 404);
}

TEST_F(BrandingRoutes, ASaveWritesOnlyTheSettingsThatChange) {
    // show_favicon is missing, which is refused as a malformed body before any setting is written.
    EXPECT_EQ(save(json{{"version", ""}, {"title", "x"}, {"show_logo", true}}).status, 422);
    auto nothing = save(update());
    ASSERT_EQ(nothing.status, 200) << nothing.body;
    EXPECT_EQ(setting("web_site_title") + setting("web_site_logo_show"), "<none><none>")
        << "an empty title and a shown logo are what no row means";
    EXPECT_EQ(audits(), "0");

    // Exactly 600 × 250, the largest logo accepted.
    std::string logo = png_url(600, 250);
    auto saved = save(update({{"title", "  新标题 "}, {"logo", logo}, {"show_logo", false}, {"show_favicon", true},
                              {"account_append_show", false}}));
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.json()["logo"], nullptr) << "the answer is the signed-in view, where the hidden logo is null";
    EXPECT_EQ(saved.json()["title"], "新标题");
    EXPECT_EQ(setting("web_site_title"), "新标题");
    EXPECT_EQ(setting("web_site_logo"), logo);
    EXPECT_EQ(setting("web_site_logo_show"), "0");
    EXPECT_EQ(setting("web_favicon_logo_show") + setting("account_append_show"), "<none><none>");
    // The three rows are the title, the logo and its flag. The other two switches were sent with
    // the values that a missing row already means, so they add no row.
    EXPECT_EQ(scalar("SELECT count(*) FROM vorn_common.think_config WHERE org_num = " + std::to_string(org_) +
                     " AND length(oid) = 32 AND last_time > 0"),
              "3");
    EXPECT_EQ(audits(), "1");

    std::string version = form()["version"];
    ASSERT_EQ(save(update()).status, 200);
    EXPECT_EQ(form()["version"], version) << "repeating the form writes nothing";
    EXPECT_EQ(audits(), "1");

    ASSERT_EQ(save(update({{"show_logo", true}, {"logo", ""}})).status, 200);
    // Switching the logo back on overwrites the row with 1 instead of deleting it, although a
    // missing row would mean the same.
    EXPECT_EQ(setting("web_site_logo_show"), "1");
    EXPECT_EQ(setting("web_site_logo"), "") << "the empty text removes the logo";
    EXPECT_EQ(audits(), "2");
}

TEST_F(BrandingRoutes, TheImagesAndTheTitleAreChecked) {
    // One four-character group more than 1 MiB needs in Base64: 349526 groups make 1398104
    // characters, and this has 1398108.
    std::string big = "data:image/png;base64," + std::string(((1048576 + 2) / 3) * 4 + 4, 'A');
    // Every case gets the same message, whether the fault lies in the size, the type, the match of
    // type and bytes, or the spelling of the URL.
    std::vector<std::pair<std::string, std::string>> bad_logos = {
        {"too wide", png_url(601, 10)},
        {"a GIF", data_url("image/gif", "GIF89a......")},
        {"JPEG bytes named PNG", data_url("image/png", make_jpeg(10, 10))},
        {"capitals", data_url("IMAGE/PNG", make_png(10, 10))},
        {"a leading blank", " " + png_url(10, 10)},
        {"over the bound", big},
    };
    for (const auto& [story, logo] : bad_logos)
        EXPECT_EQ(save(update({{"logo", logo}})).body, error_body("请上传 600 × 250 像素以内的 PNG 或 JPEG 站点标识")) << story;
    EXPECT_EQ(save(update({{"favicon", png_url(81, 80)}})).body,
              error_body("请上传 80 × 80 像素以内的 PNG 或 JPEG 标签页图标"));
    // The label image/jpg is accepted for JPEG bytes, and 80 × 80 is still within the bound.
    EXPECT_EQ(save(update({{"favicon", data_url("image/jpg", make_jpeg(80, 80))}})).status, 200);

    store("web_site_title", std::string(130, 'T'));
    // The title is checked only when it differs from the stored one. Otherwise an organisation
    // with an old long title could not save any other setting.
    EXPECT_EQ(save(update()).status, 200) << "a stored title that is too long may be kept";
    for (const std::string& title : {std::string(121, 'x'), std::string("a\tb")})
        EXPECT_EQ(save(update({{"title", title}})).body, error_body("站点标题最多 120 字，且不能换行"));
    EXPECT_EQ(save(update({{"title", std::string(120, 'x')}})).status, 200);
}

TEST_F(BrandingRoutes, AccountSuffixesAreStoredAsTheirValidNames) {
    ASSERT_EQ(save(update({{"account_append_show", true}, {"account_suffix", " @example.com ， my_corp.cn,"}})).status, 200);
    EXPECT_EQ(setting("account_suffix"), "example.com,my_corp.cn");
    EXPECT_EQ(setting("account_append_show"), "1");
    EXPECT_EQ(admin_->get("/api/session/branding").json()["account_suffixes"], json({"example.com", "my_corp.cn"}));
    // The comparison uses the cleaned list, not the text as typed.
    ASSERT_EQ(save(update({{"account_suffix", "  example.com,my_corp.cn "}})).status, 200);
    EXPECT_EQ(audits(), "1") << "the same list with other blanks is left alone";
    // A save refuses the whole list for one invalid name, while the views merely skip such names
    // in stored text.
    EXPECT_EQ(save(update({{"account_suffix", "a.com, two words"}})).body, error_body("请用逗号分隔有效的账号后缀"));
    EXPECT_EQ(save(update({{"account_suffix", std::string(2049, 'a')}})).status, 400);
}

TEST_F(BrandingRoutes, TheEntryCodeAndTheCustomDomainGoToTheLifecycleRow) {
    ASSERT_EQ(save(update({{"org_code", ""}})).status, 200);
    EXPECT_EQ(lifecycle(), "<none>") << "an empty code without a row writes nothing";
    // Both values are trimmed and lower-cased before they are stored.
    ASSERT_EQ(save(update({{"org_code", " Acme-Corp "}, {"custom_domain", " KQ.Acme-Corp.CN "}})).status, 200);
    EXPECT_EQ(lifecycle(), "acme-corp|kq.acme-corp.cn");
    EXPECT_EQ(audits(), "1");

    // "api" has a valid shape but is refused all the same, with the message used for malformed
    // codes.
    for (const char* code : {"api", "-ab", "ab-", "a", "a_b", "ab cd"})
        EXPECT_EQ(save(update({{"org_code", code}})).body,
                  error_body("单位代码须为 2–32 位小写字母、数字或连字符，且以字母或数字开头结尾"))
            << code;
    EXPECT_EQ(save(update({{"org_code", std::string(33, 'a')}})).status, 400);
    EXPECT_EQ(save(update({{"org_code", std::string(32, 'a')}})).status, 200);

    // Only a bare host name passes: no scheme, path or port, at least one dot and no empty label.
    // Underscores are refused here although account suffixes allow them.
    for (const char* domain : {"https://kq.acme.cn", "kq.acme.cn/login", "kq.acme.cn:3281", "localhost", "a..cn",
                               "kq_acme.cn"})
        EXPECT_EQ(save(update({{"custom_domain", domain}})).body, error_body("专属域名格式不正确（示例：kaoqin.example.com）"))
            << domain;
    // The first label has 64 characters, one more than DNS allows.
    EXPECT_EQ(save(update({{"custom_domain", std::string(64, 'a') + ".cn"}})).status, 400);

    // A number as the code: refused when it is another existing organisation's number.
    insert_organisation(db(), {.org_num = org_ + 5000});
    EXPECT_EQ(save(update({{"org_code", std::to_string(org_ + 5000)}})).body, error_body("该单位代码已被其他组织占用"));
    // No organisation has this number, so it is free to use as a code. An organisation may also
    // take its own number, as the next line shows.
    EXPECT_EQ(save(update({{"org_code", std::to_string(org_ + 6000)}})).status, 200);
    EXPECT_EQ(save(update({{"org_code", std::to_string(org_)}})).status, 200);

    ASSERT_EQ(save(update({{"org_code", ""}})).status, 200);
    // The domain saved earlier is still there, since saves that do not mention it leave it alone.
    EXPECT_EQ(lifecycle(), "|kq.acme-corp.cn") << "the empty text clears the code";
}

TEST_F(BrandingRoutes, AnotherOrganisationsCodeOrDomainStoresNothingOfTheSave) {
    insert_org_lifecycle(db(), {.org_num = org_ + 7000, .code = "taken", .custom_domain = "kq.taken.cn"});
    // The code is lower-cased before it is compared, so TAKEN collides with the stored "taken".
    EXPECT_EQ(save(update({{"title", "不会保存"}, {"org_code", "TAKEN"}})).body, error_body("该单位代码已被其他组织占用"));
    EXPECT_EQ(save(update({{"title", "不会保存"}, {"custom_domain", "KQ.Taken.CN"}})).body,
              error_body("该专属域名已被其他组织占用"));
    EXPECT_EQ(setting("web_site_title"), "<none>") << "the title written before the refusal is rolled back";
    EXPECT_EQ(lifecycle(), "<none>");
    EXPECT_EQ(audits(), "0");
}

TEST_F(BrandingRoutes, AFormReadBeforeAnotherSaveIsStale) {
    // Both bodies are built before either is saved, so they carry the same version. The first save
    // changes it and the second no longer matches.
    json first = update({{"title", "一"}});
    json second = update({{"title", "二"}});
    ASSERT_EQ(save(first).status, 200);
    EXPECT_EQ(save(second).body, error_body("站点外观已更新，请重新打开设置后保存"));
    EXPECT_EQ(setting("web_site_title"), "一");

    // Concurrent saves from one reading: one goes through.
    json base = update();
    std::vector<int> statuses(6);
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so no lock is needed. The index is captured by
    // value because the loop moves on, and the titles differ so that every request is a real
    // change.
    for (std::size_t i = 0; i < statuses.size(); ++i)
        threads.emplace_back([&, i] {
            json body = base;
            body["title"] = "并发" + std::to_string(i);
            statuses[i] = save(body).status;
        });
    for (auto& t : threads) t.join();
    // One success and five conflicts account for all six requests. This holds only if checking the
    // version and writing happen as one step. Otherwise two requests could both find the version
    // current.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 5);
}

}  // namespace
}  // namespace tessaro::testing
