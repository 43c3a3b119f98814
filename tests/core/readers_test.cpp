// The standard request readers: JSON bodies into records, query strings and path parameters, with
// the refusal statuses and texts that clients rely on.
#include <gtest/gtest.h>

#include "core/http/readers.hpp"
#include "core/text.hpp"

namespace tessaro::http {
namespace {

// The struct's name and its number of fields appear in refusal texts ("expected struct Sample with
// 4 elements"), so renaming it or adding a field changes what the cases below expect.
struct Sample {
    std::string name;
    std::int32_t count = 0;
    std::optional<bool> flag;
    std::optional<std::vector<std::int64_t>> ids;
    // The order here is the order of the positional form: ["a", 1, true, [1, 2]] fills name,
    // count, flag and ids. The optional fields come last, which lets a shorter list leave them
    // out.
    TESSARO_FIELDS(Sample, name, count, flag, ids)
};

// Puts records inside a list inside a record, so that a refusal has a path with both a key and an
// index to name.
struct Outer {
    std::vector<Sample> items;
    TESSARO_FIELDS(Outer, items)
};

Request json_request(std::string body, std::string content_type = "application/json") {
    Request r;
    r.method = Method::Post;
    // An empty type adds no header at all, which is how the cases ask for a request without a
    // content type.
    if (!content_type.empty()) r.headers.add("Content-Type", content_type);
    r.body = std::move(body);
    return r;
}

// std::get throws if the failure holds something other than a finished response, so a test that
// meets another kind of failure fails here.
Response refusal(const Failure& f) { return std::get<Response>(f.value); }

struct BodyCase {
    const char* story;
    std::string content_type;
    std::string body;
    int status;           // 0: accepted
    std::string text;     // exact text, or a prefix when it ends with "..."
};

class JsonBodyReader : public ::testing::TestWithParam<BodyCase> {};

TEST_P(JsonBodyReader, AnswersAsTheConventionsSay) {
    const auto& c = GetParam();
    auto result = read_json<Sample>(json_request(c.body, c.content_type));
    // An accepted row proves only that the body was read; the values it gives are checked by the
    // JsonBodyReaderValues tests.
    if (c.status == 0) {
        ASSERT_TRUE(result.has_value()) << c.story << ": " << refusal(result.error()).body;
        return;
    }
    ASSERT_FALSE(result.has_value()) << c.story;
    Response r = refusal(result.error());
    EXPECT_EQ(r.status, c.status) << c.story << ": " << r.body;
    EXPECT_EQ(r.headers.get("content-type"), kTextType) << c.story;
    // The three dots are cut off before comparing, so whatever the parser reports after the fixed
    // opening is left open.
    if (c.text.ends_with("..."))
        EXPECT_TRUE(r.body.starts_with(c.text.substr(0, c.text.size() - 3))) << c.story << ": " << r.body;
    else
        EXPECT_EQ(r.body, c.text) << c.story;
}

const std::string k415 = "Expected request with `Content-Type: application/json`";
// Ends in dots, so it matches by prefix. The NUL rows write their whole text instead, because
// there the path and the reason matter.
const std::string k400 = "Failed to parse the request body as JSON: ...";
// Has no dots at its end: the detail each row appends is compared to the last character.
const std::string k422 = "Failed to deserialize the JSON body into the target type: ";

// A valid record whose ignored key nests arrays so deep that the body has `levels` levels of arrays
// and objects, the record's own object included.
std::string nested_body(int levels) {
    // One level is the record's own object, so nested_body(128) writes 127 opening and 127 closing
    // brackets. Levels must be at least 2, since 1 leaves "extra" without a value and the body is
    // no JSON. The round brackets of std::string matter: with braces it would hold two characters,
    // not a repeated one.
    return R"({"name":"a","count":1,"extra":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

// The status tells the stage that refused: 415 for the content type, 400 for text that is not
// acceptable JSON, 422 for JSON that does not fit the record. A 422 names the place by key or, in
// the positional form, by index: "count: " against "[0]: ". 3000000000 is refused because i32 ends
// at 2147483647. ["a", 1] passes with both optional fields empty, but ["a"] lacks the required
// count. A NUL in a key is reported at the object that holds the key, hence x[0] and not x[0].k.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonBodyReader,
    ::testing::Values(
        BodyCase{"no content type", "", R"({"name":"a","count":1})", 415, k415},
        BodyCase{"plain text type", "text/plain", R"({"name":"a","count":1})", 415, k415},
        BodyCase{"form type", "application/x-www-form-urlencoded", "name=a", 415, k415},
        BodyCase{"json with charset", "application/json; charset=utf-8", R"({"name":"a","count":1})", 0, ""},
        BodyCase{"upper-case json type", "Application/JSON", R"({"name":"a","count":1})", 0, ""},
        BodyCase{"suffix json type", "application/vnd.api+json", R"({"name":"a","count":1})", 0, ""},
        BodyCase{"empty body", "application/json", "", 400, k400},
        BodyCase{"truncated object", "application/json", R"({"name":"a","cou)", 400, k400},
        BodyCase{"trailing garbage", "application/json", R"({"name":"a","count":1} x)", 400, k400},
        BodyCase{"invalid utf-8 in a string", "application/json", "{\"name\":\"\xff\xfe\",\"count\":1}", 400, k400},
        BodyCase{"lone surrogate escape", "application/json", R"({"name":"\ud800","count":1})", 400, k400},
        BodyCase{"deep nesting", "application/json", std::string(5000, '[') + std::string(5000, ']'), 400, k400},
        BodyCase{"128 levels of nesting", "application/json", nested_body(128), 0, ""},
        BodyCase{"129 levels of nesting", "application/json", nested_body(129), 400, k400},
        BodyCase{"unknown keys are ignored", "application/json", R"({"name":"a","count":1,"extra":{"x":[1]}})", 0, ""},
        BodyCase{"null optional", "application/json", R"({"name":"a","count":1,"flag":null,"ids":null})", 0, ""},
        BodyCase{"missing required", "application/json", R"({"name":"a"})", 422, k422 + "missing field `count`"},
        BodyCase{"null required", "application/json", R"({"name":null,"count":1})", 422,
                 k422 + "name: invalid type: null, expected a string"},
        BodyCase{"wrong type", "application/json", R"({"name":1,"count":1})", 422,
                 k422 + "name: invalid type: integer `1`, expected a string"},
        BodyCase{"integer out of range", "application/json", R"({"name":"a","count":3000000000})", 422,
                 k422 + "count: invalid value: integer `3000000000`, expected i32"},
        BodyCase{"negative out of range", "application/json", R"({"name":"a","count":-3000000000})", 422,
                 k422 + "count: invalid value: integer `-3000000000`, expected i32"},
        BodyCase{"float for integer", "application/json", R"({"name":"a","count":1.5})", 422,
                 k422 + "count: invalid type: floating point `1.5`, expected i32"},
        BodyCase{"key given twice", "application/json", R"({"name":"a","name":"b","count":1})", 422,
                 k422 + "duplicate field `name`"},
        BodyCase{"nested list item", "application/json", R"({"name":"a","count":1,"ids":[1,"x"]})", 422,
                 k422 + "ids[1]: invalid type: string \"x\", expected i64"},
        BodyCase{"positional form", "application/json", R"(["a", 1, true, [1, 2]])", 0, ""},
        BodyCase{"positional without optional tail", "application/json", R"(["a", 1])", 0, ""},
        BodyCase{"positional too short", "application/json", R"(["a"])", 422,
                 k422 + "invalid length 1, expected struct Sample with 4 elements"},
        BodyCase{"positional too long", "application/json", R"(["a", 1, true, [], 5])", 422,
                 k422 + "invalid length 5, expected struct Sample with 4 elements"},
        BodyCase{"positional wrong type", "application/json", R"([1, 1])", 422,
                 k422 + "[0]: invalid type: integer `1`, expected a string"},
        BodyCase{"scalar body", "application/json", "5", 422,
                 k422 + "invalid type: integer `5`, expected struct Sample"},
        // No column stores U+0000: refused wherever it sits, an ignored key included.
        BodyCase{"NUL in a field", "application/json", R"({"name":"a\u0000b","count":1})", 400,
                 "Failed to parse the request body as JSON: name: invalid string: the character U+0000 (NUL) is not allowed"},
        BodyCase{"NUL in an ignored key's value", "application/json", R"({"name":"a","count":1,"x":{"y":[1,"\u0000"]}})",
                 400, "Failed to parse the request body as JSON: x.y[1]: invalid string: the character U+0000 (NUL) is not allowed"},
        BodyCase{"NUL in a key", "application/json", R"({"name":"a","count":1,"x":[{"k\u0000":1}]})", 400,
                 "Failed to parse the request body as JSON: x[0]: invalid string: the character U+0000 (NUL) is not allowed"},
        BodyCase{"NUL as the whole body", "application/json", R"("\u0000")", 400,
                 "Failed to parse the request body as JSON: invalid string: the character U+0000 (NUL) is not allowed"},
        BodyCase{"an escaped backslash before u0000 is no NUL", "application/json", R"({"name":"\\u0000","count":1})",
                 0, ""}));

TEST(JsonBodyReaderValues, FillsTheRecordInBothForms) {
    auto object = read_json<Sample>(json_request(R"({"name":"名","count":-7,"flag":false,"ids":[9]})"));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->name, "名");
    EXPECT_EQ(object->count, -7);
    EXPECT_EQ(object->flag, std::optional<bool>(false));
    EXPECT_EQ(object->ids, (std::optional<std::vector<std::int64_t>>{{9}}));

    // The null in third place and the missing fourth element both leave their field empty.
    auto positional = read_json<Sample>(json_request(R"(["b", 3, null])"));
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->name, "b");
    EXPECT_EQ(positional->count, 3);
    EXPECT_FALSE(positional->flag);
    EXPECT_FALSE(positional->ids);
}

TEST(JsonBodyReaderValues, NamesThePathOfANestedFailure) {
    // The first item is valid, so the index 1 in the expected text shows that items are counted
    // from zero and that the failing one is named.
    auto r = read_json<Outer>(json_request(R"({"items":[{"name":"a","count":1},{"name":"b","count":"x"}]})"));
    ASSERT_FALSE(r);
    EXPECT_EQ(refusal(r.error()).body, k422 + "items[1].count: invalid type: string \"x\", expected i32");
}

TEST(JsonBodyReaderValues, AListOfRecordsIsABodyToo) {
    // The two items use different forms, an object and a positional list, so the form is chosen
    // for each record and not once for the body.
    auto r = read_json<std::vector<Sample>>(json_request(R"([{"name":"a","count":1},["b",2]])"));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[1].name, "b");
}

TEST(JsonBodyReaderValues, ABodyOverTheLimitIs413BeforeParsing) {
    Request req = json_request("{");
    // Setting the flag by hand stands for an oversized body. The text "{" would be a 400 if it
    // were parsed, so the 413 shows that the size is judged first.
    req.body_too_large = true;
    auto r = read_json<Sample>(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(refusal(r.error()).status, 413);
    // The content type is checked first, as the body is never looked at without it.
    Request untyped = json_request("{", "");
    untyped.body_too_large = true;
    EXPECT_EQ(refusal(read_json<Sample>(untyped).error()).status, 415);
}

// Only date is required, so each accepted query in the cases carries it, and "page=1" alone is
// refused for its absence.
struct Query {
    std::optional<std::int64_t> page;
    std::optional<std::string> q;
    std::string date;
    std::optional<bool> all;
    TESSARO_FIELDS(Query, page, q, date, all)
};

struct QueryCase {
    const char* story;
    std::string query;
    // Holds only the part after the fixed opening "Failed to deserialize query string: ", which
    // the test puts in front.
    std::string error;  // empty: accepted
};

class QueryReader : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryReader, ReadsOrRefuses) {
    const auto& c = GetParam();
    Request req;
    req.query = c.query;
    auto r = read_query<Query>(req);
    if (c.error.empty()) {
        EXPECT_TRUE(r.has_value()) << c.story << ": " << (r ? "" : refusal(r.error()).body);
        return;
    }
    ASSERT_FALSE(r.has_value()) << c.story;
    EXPECT_EQ(refusal(r.error()).status, 400);
    EXPECT_EQ(refusal(r.error()).body, "Failed to deserialize query string: " + c.error) << c.story;
}

// Values are decoded before they are read: 1%202 becomes "1 2" and fails at the blank. Empty
// pairs, as in "&&", are skipped, and an escape that is not hexadecimal stays as text. An empty
// number is an error, not a missing value. Number errors do not name the field, but the NUL error
// does. Unlike in a JSON body, a NUL under an ignored key is accepted here.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryReader,
    ::testing::Values(QueryCase{"minimal", "date=2026-01-02", ""},
                      QueryCase{"unknown keys ignored", "date=x&zzz=1&&", ""},
                      QueryCase{"missing required", "page=1", "missing field `date`"},
                      QueryCase{"empty number", "date=x&page=", "cannot parse integer from empty string"},
                      QueryCase{"not a number", "date=x&page=1a", "invalid digit found in string"},
                      QueryCase{"blank inside number", "date=x&page=1%202", "invalid digit found in string"},
                      QueryCase{"too large", "date=x&page=99999999999999999999", "number too large to fit in target type"},
                      QueryCase{"key twice", "date=x&page=1&page=2", "duplicate field `page`"},
                      QueryCase{"bad boolean", "date=x&all=yes", "provided string was not `true` or `false`"},
                      QueryCase{"malformed escape stays", "date=%zz&q=%", ""},
                      QueryCase{"invalid utf-8 is replaced", "date=%ff", ""},
                      QueryCase{"NUL in a text", "date=x&q=a%00b",
                                "q: invalid string: the character U+0000 (NUL) is not allowed"},
                      QueryCase{"NUL in a number", "date=x&page=1%00",
                                "page: invalid string: the character U+0000 (NUL) is not allowed"},
                      QueryCase{"NUL in an ignored key", "date=x&zzz=%00", ""}));

TEST(QueryReaderValues, DecodesEscapesAndPlus) {
    Request req;
    req.query = "date=2026-01-02&q=a+b%20%E5%90%8D&page=-3&all=true";
    auto r = read_query<Query>(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->date, "2026-01-02");
    // Both the plus and %20 give a blank, and the three escaped bytes E5 90 8D join into one
    // character. Comparing an optional with a plain value also fails when it is empty.
    EXPECT_EQ(r->q, "a b 名");
    EXPECT_EQ(r->page, -3);
    EXPECT_EQ(r->all, true);
}

TEST(PathReader, ParsesOrRefusesWithInvalidUrl) {
    Request req;
    // Parameters are stored as they stand in the path, still escaped; path_param does the
    // decoding, which turns a%20b into "a b".
    req.params = {{"id", "42"}, {"bad", "4x"}, {"name", "a%20b"}, {"huge", "99999999999999999999"}, {"bytes", "%ff"}};
    EXPECT_EQ(*path_param<std::int64_t>(req, "id"), 42);
    EXPECT_EQ(*path_param<std::string>(req, "name"), "a b");
    // Three ways to fail as a number: a letter after the digit, a value beyond 64 bits, and an
    // escape that decodes to a byte which is no digit.
    for (const char* name : {"bad", "huge", "bytes"}) {
        auto r = path_param<std::int64_t>(req, name);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(refusal(r.error()).status, 400);
        EXPECT_TRUE(refusal(r.error()).body.starts_with("Invalid URL: ")) << refusal(r.error()).body;
    }
    EXPECT_EQ(refusal(path_param<std::int32_t>(req, "huge").error()).status, 400);

    // The assignment replaces the whole list, so the earlier parameters are gone from here on.
    req.params = {{"token", "a%00b"}};
    auto nul = path_param<std::string>(req, "token");
    ASSERT_FALSE(nul);
    EXPECT_EQ(refusal(nul.error()).status, 400);
    // The segment is quoted as sent, with %00 still escaped, so the refusal itself carries no NUL.
    // The type is named in the spelling clients see, not as std::string.
    EXPECT_EQ(refusal(nul.error()).body, "Invalid URL: Cannot parse `a%00b` to a `alloc::string::String`: invalid string: "
                                         "the character U+0000 (NUL) is not allowed");
}

// A refusal may quote part of the input, so bad bytes must not pass into the response body
// unchanged. The bodies hold a lone 0xff, a lead byte followed by "(", and sequences of three and
// four bytes cut short.
TEST(ReaderRefusals, QuoteWhatWasSentAsValidUtf8) {
    // Raw bytes that are not UTF-8, outside and inside JSON strings and in a path segment as sent.
    for (std::string body : {"{\"name\": \xff}", "\xc3\x28", "{\"name\":\"\xe2\x82\"}", "[1, \xf0\x90]"}) {
        auto r = read_json<Sample>(json_request(body));
        ASSERT_FALSE(r) << body;
        Response refused = refusal(r.error());
        EXPECT_EQ(refused.status, 400);
        EXPECT_TRUE(text::is_valid_utf8(refused.body)) << refused.body;
    }
    Request req;
    req.params = {{"id", "x\xff%ff"}};
    auto r = path_param<std::int64_t>(req, "id");
    ASSERT_FALSE(r);
    // The raw byte 0xff turns into U+FFFD, written EF BF BD, while the escaped %ff is plain ASCII
    // and stays as it was sent.
    EXPECT_EQ(refusal(r.error()).body, "Invalid URL: Cannot parse `x\xEF\xBF\xBD%ff` to a `i64`");
}

}  // namespace
}  // namespace tessaro::http
