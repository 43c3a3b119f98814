#pragma once
// Declaring a request record: list its fields once and the JSON body reader and the query-string
// reader can both fill it.
//
//     struct LoginInput {
//         std::string username;
//         std::string password;
//         std::optional<std::string> org;
//         TESSARO_FIELDS(LoginInput, username, password, org)
//     };
//
// The key of each field is the member's name. For a key that is not a valid C++ name, write the list
// by hand: `static constexpr auto fields() { return std::tuple{tessaro::field("type", &X::kind)}; }`
// together with `static constexpr std::string_view record_name = "X";`.
// std::optional members may be absent or null; all others are required.

#include <string_view>
#include <tuple>

namespace tessaro {

template <class C, class M>
struct Field {
    std::string_view name;
    M C::*member;
    using Member = M;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*member) {
    return {name, member};
}

template <class T>
concept Record = requires {
    T::fields();
    T::record_name;
};

}  // namespace tessaro

#define TESSARO_PARENS ()
#define TESSARO_EXPAND(...) TESSARO_EXPAND3(TESSARO_EXPAND3(TESSARO_EXPAND3(TESSARO_EXPAND3(__VA_ARGS__))))
#define TESSARO_EXPAND3(...) TESSARO_EXPAND2(TESSARO_EXPAND2(TESSARO_EXPAND2(TESSARO_EXPAND2(__VA_ARGS__))))
#define TESSARO_EXPAND2(...) TESSARO_EXPAND1(TESSARO_EXPAND1(TESSARO_EXPAND1(TESSARO_EXPAND1(__VA_ARGS__))))
#define TESSARO_EXPAND1(...) __VA_ARGS__
#define TESSARO_FOR_EACH(macro, ctx, ...) \
    __VA_OPT__(TESSARO_EXPAND(TESSARO_FOR_EACH_HELPER(macro, ctx, __VA_ARGS__)))
#define TESSARO_FOR_EACH_HELPER(macro, ctx, a1, ...) \
    macro(ctx, a1) __VA_OPT__(, TESSARO_FOR_EACH_AGAIN TESSARO_PARENS(macro, ctx, __VA_ARGS__))
#define TESSARO_FOR_EACH_AGAIN() TESSARO_FOR_EACH_HELPER
#define TESSARO_FIELD_OF(Type, m) ::tessaro::field(#m, &Type::m)

#define TESSARO_FIELDS(Type, ...)                                                   \
    static constexpr std::string_view record_name = #Type;                         \
    static constexpr auto fields() {                                                \
        return std::tuple{TESSARO_FOR_EACH(TESSARO_FIELD_OF, Type, __VA_ARGS__)};   \
    }
