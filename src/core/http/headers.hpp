#pragma once
// Header fields of a request or an answer. Names compare without regard to letter case and are kept
// as they were first written; a name may occur more than once.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaro::http {

bool iequals(std::string_view a, std::string_view b);

class Headers {
public:
    struct Field {
        std::string name;
        std::string value;
    };

    // The first value of `name`, or nullptr.
    const std::string* find(std::string_view name) const;
    std::string_view get(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    std::vector<std::string_view> all(std::string_view name) const;

    void add(std::string name, std::string value);
    // Replaces every field of that name with one field.
    void set(std::string_view name, std::string value);
    void remove(std::string_view name);

    auto begin() const { return fields_.begin(); }
    auto end() const { return fields_.end(); }
    std::size_t size() const { return fields_.size(); }

private:
    std::vector<Field> fields_;
};

// The first value of `name` when it is visible ASCII and tabs only, the one form in which a value is
// read as text; none otherwise.
std::optional<std::string_view> usable_header(const Headers& headers, std::string_view name);

}  // namespace tessaro::http
