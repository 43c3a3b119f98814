// The multipart/form-data reader on arbitrary bodies: it either refuses the content type with the
// plain-text 400, or walks the parts to the end or to a refusal, every part a slice of the body that
// lies between the part's headers and the next delimiter line.
//
// Input: one byte choosing the content type, then the body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/http/multipart.hpp"
#include "fuzz/fuzz_check.hpp"

namespace tessaro::fuzz {
namespace {

constexpr const char* kContentTypes[] = {
    "multipart/form-data; boundary=b",
    "multipart/form-data; boundary=\"----Boundary 7MA\"",
    "Multipart/Form-Data;charset=utf-8; BOUNDARY=xyz",
    "multipart/form-data",
    "multipart/mixed; boundary=b",
    "application/json",
    "",
};

}  // namespace
}  // namespace tessaro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaro;
    if (size == 0) return 0;
    http::Request req;
    req.method = http::Method::Post;
    req.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    if (const char* type = fuzz::kContentTypes[data[0] % std::size(fuzz::kContentTypes)]; *type)
        req.headers.add("Content-Type", type);
    req.body_too_large = (data[0] / std::size(fuzz::kContentTypes)) % 16 == 15;

    auto form = http::MultipartForm::open(req);
    if (!form) {
        auto refusal = to_response(std::move(form).error());
        fuzz::require_well_formed_refusal(refusal);
        fuzz::require(refusal.status == 400 && refusal.body == http::kInvalidBoundary, "the content type is refused with its text");
        return 0;
    }
    const char* begin = req.body.data();
    const char* end = begin + req.body.size();
    std::size_t parts = 0;
    for (;;) {
        auto part = form->next();
        if (!part || !*part) break;
        std::string_view d = (*part)->data;
        fuzz::require(d.empty() || (d.data() >= begin && d.data() + d.size() <= end), "a part is a slice of the body");
        fuzz::require(++parts <= req.body.size() / 4 + 1, "every part takes room in the body");
    }
    // After the last part the form stays finished.
    auto again = form->next();
    fuzz::require(!again || !*again, "nothing follows the end of a form");
    return 0;
}
