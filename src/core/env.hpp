#pragma once
// Reading the environment: by start-up into the settings it hands on (core/settings.hpp), and by the
// readers of the settings that are read afresh at each use.

#include <cstdint>
#include <optional>
#include <string>

namespace tessaro::env {

enum class TextState { Missing, NotUnicode, Present };

struct TextValue {
    TextState state = TextState::Missing;
    std::string value;
};

// The variable as Unicode text; a value that is not valid UTF-8 is reported as such.
TextValue read_text(const char* name);
// The value when present and valid UTF-8.
std::optional<std::string> text(const char* name);
// The raw operating-system value when present (even empty or not UTF-8).
std::optional<std::string> raw(const char* name);

// Reads an unsigned decimal: trimmed of Unicode white space, digits with at most one leading '+',
// no overflow of the type. nullopt for anything else (the caller uses its default).
std::optional<std::uint64_t> parse_unsigned(const std::string& text, std::uint64_t max);
std::optional<std::uint32_t> unsigned32(const char* name);
std::optional<std::uint64_t> unsigned64(const char* name);

}  // namespace tessaro::env
