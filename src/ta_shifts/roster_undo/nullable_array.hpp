#pragma once
// The array literal of values that may be absent ("{1,NULL,3}"), bound as text and cast in the
// statement: the parameter binder writes lists of present values only.

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace tessaro::ta {

template <class T>
std::string nullable_array(const std::vector<std::optional<T>>& items) {
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        if (!items[i])
            out += "NULL";
        else if constexpr (std::is_same_v<T, bool>)
            out += *items[i] ? "t" : "f";
        else
            out += std::to_string(*items[i]);
    }
    out += '}';
    return out;
}

}  // namespace tessaro::ta
