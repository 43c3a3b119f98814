#pragma once
// Small type tests shared by the JSON, query and row readers.

#include <optional>
#include <type_traits>
#include <vector>

namespace tessaro {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

}  // namespace tessaro
