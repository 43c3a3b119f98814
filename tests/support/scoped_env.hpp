/*
 * Remembers a variable's value before its first change and puts it back when the object goes out
 * of scope.
 */
#pragma once
// Sets or unsets environment variables for one test and restores them afterwards.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace tessaro::testing {

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (const auto& [name, old] : saved_) apply(name.c_str(), old ? old->c_str() : nullptr);
    }

    // nullptr unsets the variable.
    ScopedEnv& set(const char* name, const char* value) {
        // Only the first change saves: with X=1 outside, setting 2 and then 3 still restores 1.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            // Copied because a later setenv may invalidate getenv's pointer; nullopt records that
            // the variable was absent.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        apply(name, value);
        return *this;
    }

private:
    static void apply(const char* name, const char* value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tessaro::testing
