#pragma once
// The text of a ZIP entry's stored name: its bytes as UTF-8 when they are valid UTF-8, otherwise read
// as code page 437, the character set of the original ZIP format. The archive's own UTF-8 flag is not
// consulted: many writers set it wrongly either way.

#include <string>
#include <string_view>

namespace tessaro::zip {

std::string entry_name_text(std::string_view raw);

// Each byte as the code page 437 character it stands for, in UTF-8.
std::string decode_cp437(std::string_view bytes);

}  // namespace tessaro::zip
