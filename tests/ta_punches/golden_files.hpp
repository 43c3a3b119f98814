#pragma once
// Golden texts: answers and stored values whose exact bytes must not change. Each case's text is
// kept in a file of tests/ta_punches/golden/; a run with TESSARO_UPDATE_GOLDEN=1 writes the files
// from the code under test instead of comparing (for a deliberate change of bytes, to be reviewed
// in the diff).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tessaro::ta::testing {

inline std::string golden_path(const std::string& name) { return std::string(TESSARO_GOLDEN_DIR) + "/" + name; }

// Compares `text` with the golden file `name`, reporting the first differing byte.
inline void expect_golden(const std::string& name, const std::string& text) {
    const std::string path = golden_path(name);
    if (const char* update = std::getenv("TESSARO_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "no golden file " << path << " (TESSARO_UPDATE_GOLDEN=1 writes it)";
    std::ostringstream buffer;
    buffer << in.rdbuf();
    const std::string expected = buffer.str();
    if (text == expected) return;
    std::size_t at = 0;
    while (at < text.size() && at < expected.size() && text[at] == expected[at]) ++at;
    auto around = [&](const std::string& s) { return s.substr(at < 80 ? 0 : at - 80, 160); };
    ADD_FAILURE() << name << ": the text differs from the golden file at byte " << at << " (lengths "
                  << text.size() << " and " << expected.size() << ")\n  golden: " << around(expected)
                  << "\n  now:    " << around(text);
}

}  // namespace tessaro::ta::testing
