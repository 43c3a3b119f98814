// The multipart/form-data reader: boundaries, parts as views into the body, and broken forms.
#include <gtest/gtest.h>

#include "core/http/multipart.hpp"

namespace tessaro::http {
namespace {

// Builds requests in memory and runs the multipart reader over them, so no server takes part. Each
// test opens a form on a request and pulls parts with next(), whose result has two layers: the
// outer one tells a refusal from success, the inner one is empty once no part is left. Parts point
// into the request's body, so the tests that read them keep the request in a local that outlives
// the form.
Request form_request(std::string content_type, std::string body) {
    Request req;
    req.method = Method::Post;
    if (!content_type.empty()) req.headers.add("Content-Type", std::move(content_type));
    req.body = std::move(body);
    return req;
}

TEST(Multipart, FindsTheBoundaryOfFormDataOnly) {
    EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=abc"), "abc");
    EXPECT_EQ(multipart_boundary("Multipart/Form-Data;charset=utf-8; BOUNDARY=\"a b;c\""), "a b;c");
    EXPECT_EQ(multipart_boundary("multipart/form-data; name=x; boundary=----WebKitFormBoundary7MA4YWxk"),
              "----WebKitFormBoundary7MA4YWxk");
    for (const char* ct : {"application/json", "multipart/form-data", "multipart/form-data; boundary=",
                           "multipart/mixed; boundary=abc", "multipart/form-data; boundary=\"unclosed"})
        EXPECT_FALSE(multipart_boundary(ct)) << ct;
    // RFC 2046 allows a boundary at most 70 characters, so 71 is the shortest length that is too
    // long.
    EXPECT_FALSE(multipart_boundary("multipart/form-data; boundary=" + std::string(71, 'a')));

    auto refused = MultipartForm::open(form_request("application/json", "{}"));
    ASSERT_FALSE(refused);
    auto answer = to_response(std::move(refused).error());
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, "Invalid `boundary` for `multipart/form-data` request");
    EXPECT_EQ(answer.headers.get("content-type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(MultipartForm::open(form_request("", "")));
}

TEST(Multipart, HandsOutPartsAsViewsIntoTheBody) {
    // The first delimiter carries trailing blanks, which are allowed padding. The file's content
    // holds "\r\n--Xy", which shares all but the last character with the delimiter "\r\n--XyZ" and
    // so has to stay content. The note's blank line is followed directly by the CRLF that belongs
    // to the closing delimiter, which leaves its data empty.
    std::string body =
        "preamble\r\n"
        "--XyZ  \r\n"
        "Content-Disposition: form-data; name=\"file\"; filename=\"名单.xlsx\"\r\n"
        "Content-Type: application/vnd.openxmlformats-officedocument.spreadsheetml.sheet\r\n"
        "\r\n"
        "PK\x03\x04 bytes with \r\n--Xy inside\r\n"
        "--XyZ\r\n"
        "content-disposition: form-data; name=note\r\n"
        "\r\n"
        "\r\n"
        "--XyZ--\r\nepilogue";
    Request req = form_request("multipart/form-data; boundary=XyZ", body);
    auto form = MultipartForm::open(req);
    ASSERT_TRUE(form);
    auto first = form->next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->name, "file");
    EXPECT_EQ((*first)->filename, "名单.xlsx");
    EXPECT_EQ((*first)->content_type, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_EQ((*first)->data, "PK\x03\x04 bytes with \r\n--Xy inside");
    // The data has to start inside req.body itself; a part holding a copy would fail these two
    // bounds.
    EXPECT_GE((*first)->data.data(), req.body.data());
    EXPECT_LT((*first)->data.data(), req.body.data() + req.body.size());
    auto second = form->next();
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->name, "note");
    EXPECT_EQ((*second)->data, "");
    auto end = form->next();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
    // Asking again after the end gives the same empty result and not an error.
    EXPECT_FALSE(*form->next());
}

TEST(Multipart, APartWithoutHeadersHasNoNameButItsContent) {
    // The blank line straight after the delimiter ends an empty header block. Only that first
    // blank line separates headers from content, so the later "\r\n\r\n" belongs to the data.
    Request req = form_request("multipart/form-data; boundary=b", "--b\r\n\r\nraw\r\n\r\nstill raw\r\n--b--");
    auto form = MultipartForm::open(req);
    ASSERT_TRUE(form);
    auto part = form->next();
    ASSERT_TRUE(part && *part);
    EXPECT_EQ((*part)->name, "");
    EXPECT_FALSE((*part)->filename);
    EXPECT_EQ((*part)->content_type, "");
    EXPECT_EQ((*part)->data, "raw\r\n\r\nstill raw");
    auto end = form->next();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

TEST(Multipart, TellsABrokenFormFromACutOffPart) {
    struct Case {
        std::string body;
        std::optional<FormError> first;  // none: the form has no part
    };
    // The last two rows show the dividing line: a form that breaks before a part's headers are
    // complete is Malformed, while one whose headers ended properly but whose content meets no
    // closing delimiter is Incomplete. In the "--bX" row the boundary runs on into another
    // character, so it does not count as a delimiter.
    std::vector<Case> cases{
        {"--b--\r\n", std::nullopt},
        {"", FormError::Malformed},
        {"no delimiter at all", FormError::Malformed},
        {"--bX\r\n\r\ndata\r\n--b--", FormError::Malformed},
        {"--b\r\nContent-Disposition: form-data; name=\"file\"", FormError::Malformed},
        {"--b\r\nbroken header line\r\n\r\ndata\r\n--b--", FormError::Malformed},
        {"--b\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nPK...", FormError::Incomplete},
    };
    for (const auto& c : cases) {
        Request req = form_request("multipart/form-data; boundary=b", c.body);
        auto form = MultipartForm::open(req);
        ASSERT_TRUE(form);
        auto part = form->next();
        if (c.first) {
            ASSERT_FALSE(part) << c.body;
            EXPECT_EQ(part.error(), *c.first) << c.body;
            auto again = form->next();  // a refusal stays
            ASSERT_FALSE(again) << c.body;
            EXPECT_EQ(again.error(), *c.first) << c.body;
        } else {
            ASSERT_TRUE(part) << c.body;
            EXPECT_FALSE(*part) << c.body;
        }
    }
    // A body that went past the route's limit was not kept: its content cannot be read.
    Request cut = form_request("multipart/form-data; boundary=b", "");
    // The same empty body without this flag is Malformed in the table above.
    cut.body_too_large = true;
    auto form = MultipartForm::open(cut);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->next().error(), FormError::Incomplete);
}

}  // namespace
}  // namespace tessaro::http
