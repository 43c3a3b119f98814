#pragma once
// The rows of a statement's result, and their conversion into typed values. Cells arrive as the
// server's text form; a column is read as the type the caller names (integers, bool, double, text,
// JSON, arrays, and std::optional of these for columns that may be NULL).

#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/type_traits.hpp"

#include <nlohmann/json.hpp>

namespace tessaro::db {

class Rows {
public:
    struct Data;
    Rows() = default;
    explicit Rows(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

    std::size_t size() const;
    std::size_t columns() const;
    bool empty() const { return size() == 0; }
    // nullopt for NULL.
    std::optional<std::string_view> cell(std::size_t row, std::size_t column) const;
    std::string_view column_name(std::size_t column) const;
    // Rows changed by an INSERT, UPDATE or DELETE.
    std::uint64_t affected() const;

private:
    std::shared_ptr<const Data> data_;
};

namespace convert {

using tessaro::is_optional;
using tessaro::is_vector;

// Splits the text form of a one-dimensional array ("{1,2,\"a b\",NULL}") into its items.
bool split_array(std::string_view text, std::vector<std::optional<std::string>>& items);
bool parse_double(std::string_view text, double& out);

template <class T>
bool from_text(std::optional<std::string_view> cell, T& out) {
    if constexpr (is_optional<T>::value) {
        if (!cell) {
            out = std::nullopt;
            return true;
        }
        typename T::value_type v{};
        if (!from_text(cell, v)) return false;
        out = std::move(v);
        return true;
    } else {
        if (!cell) return false;  // NULL in a column read as not nullable
        std::string_view s = *cell;
        if constexpr (std::is_same_v<T, std::string>) {
            out = std::string(s);
            return true;
        } else if constexpr (std::is_same_v<T, bool>) {
            if (s == "t" || s == "true") out = true;
            else if (s == "f" || s == "false") out = false;
            else return false;
            return true;
        } else if constexpr (std::is_integral_v<T>) {
            auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
            return ec == std::errc() && p == s.data() + s.size();
        } else if constexpr (std::is_floating_point_v<T>) {
            double d = 0;
            if (!parse_double(s, d)) return false;
            out = static_cast<T>(d);
            return true;
        } else if constexpr (std::is_same_v<T, nlohmann::json>) {
            out = nlohmann::json::parse(s, nullptr, false);
            return !out.is_discarded();
        } else if constexpr (is_vector<T>::value) {
            std::vector<std::optional<std::string>> items;
            if (!split_array(s, items)) return false;
            T list;
            list.reserve(items.size());
            for (const auto& item : items) {
                typename T::value_type v{};
                std::optional<std::string_view> c;
                if (item) c = std::string_view(*item);
                if (!from_text(c, v)) return false;
                list.push_back(std::move(v));
            }
            out = std::move(list);
            return true;
        } else {
            static_assert(sizeof(T) == 0, "no column conversion for this type");
        }
    }
}

}  // namespace convert

}  // namespace tessaro::db
