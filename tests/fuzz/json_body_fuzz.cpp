// The JSON body reader on arbitrary bodies and content types: it refuses with 400, 413, 415 or 422
// and readable text, accepts exactly what a plain JSON parse accepts (less keys given twice and
// nesting past its depth), and what it accepts decodes into records of every field kind without
// fault.
//
// Input: one byte choosing the content type and the target type, then the body.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/http/readers.hpp"
#include "core/http/router.hpp"
#include "fuzz/fuzz_check.hpp"

namespace tessaro::fuzz {
namespace {

struct Item {
    std::int32_t id;
    std::optional<std::string> name;
    TESSARO_FIELDS(Item, id, name)
};

struct Everything {
    std::optional<std::int8_t> i8;
    std::optional<std::uint8_t> u8;
    std::optional<std::int16_t> i16;
    std::optional<std::uint16_t> u16;
    std::optional<std::int32_t> i32;
    std::optional<std::uint32_t> u32;
    std::optional<std::int64_t> i64;
    std::optional<std::uint64_t> u64;
    std::optional<float> f32;
    std::optional<double> f64;
    std::optional<bool> flag;
    std::optional<std::string> text;
    std::optional<std::vector<Item>> items;
    std::optional<Item> item;
    std::optional<std::vector<std::string>> tags;
    std::optional<Json> raw;
    TESSARO_FIELDS(Everything, i8, u8, i16, u16, i32, u32, i64, u64, f32, f64, flag, text, items, item, tags, raw)
};

constexpr const char* kContentTypes[] = {
    "application/json",
    "application/json; charset=utf-8",
    "Application/JSON",
    "application/problem+json",
    "text/plain",
    "application/jsonx",
    "",
    " application/json ;",
};

template <class T>
void read_as(const http::Request& req) {
    auto r = http::read_json<T>(req);
    if (!r) require_well_formed_refusal(to_response(std::move(r).error()));
}

// Whether some key or string of the text holds a NUL, as a plain parse reads them one by one.
bool holds_nul_text(std::string_view body) {
    bool nul = false;
    (void)Json::parse(body, [&nul](int, Json::parse_event_t, Json& parsed) {
        if (parsed.is_string() && parsed.get_ref<const std::string&>().find('\0') != std::string::npos) nul = true;
        return true;
    });
    return nul;
}

// The reader's own parse against a plain one.
void compare_with_plain_parse(std::string_view body) {
    auto ours = http::parse_json_body_text(body);
    bool plain_accepts = Json::accept(body);
    if (ours) {
        require(plain_accepts, "what the reader accepts is JSON");
        require(Json::parse(body) == *ours, "the reader builds the same value as a plain parse");
        Json again = Json::parse(dump_json(*ours));
        require(again == *ours, "an accepted body written out reads back the same");
        return;
    }
    http::Response refusal = to_response(std::move(ours).error());
    require_well_formed_refusal(refusal);
    require(refusal.status == 400 || refusal.status == 422, "a body that does not parse gives 400 or 422");
    if (plain_accepts) {
        bool explained = refusal.body.find("duplicate field `") != std::string::npos ||
                         refusal.body.find("recursion limit exceeded") != std::string::npos ||
                         refusal.body.find(http::kNulRefusal) != std::string::npos;
        require(explained, "JSON is refused only for a repeated key, too deep a nesting or a text with NUL");
        if (refusal.body.find(http::kNulRefusal) != std::string::npos)
            require(holds_nul_text(body), "a NUL is refused only where the text holds one");
    }
}

}  // namespace
}  // namespace tessaro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaro;
    if (size == 0) return 0;
    std::uint8_t choice = data[0];
    std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

    http::Request req;
    req.method = http::Method::Post;
    req.body = std::string(body);
    req.body_limit = http::kDefaultBodyLimit;
    req.body_too_large = body.size() > req.body_limit;
    if (const char* type = fuzz::kContentTypes[choice % std::size(fuzz::kContentTypes)]; *type)
        req.headers.add("Content-Type", type);

    switch ((choice / std::size(fuzz::kContentTypes)) % 4) {
        case 0: fuzz::read_as<fuzz::Everything>(req); break;
        case 1: fuzz::read_as<std::vector<fuzz::Item>>(req); break;
        case 2: fuzz::read_as<fuzz::Item>(req); break;
        default: fuzz::read_as<Json>(req); break;
    }
    fuzz::compare_with_plain_parse(body);
    return 0;
}
