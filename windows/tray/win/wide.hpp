#pragma once
// Between the programs' UTF-16 text type and the wide Windows API, which share one encoding.

#include <windows.h>

#include <cwchar>

#include "common/text.hpp"

static_assert(sizeof(wchar_t) == sizeof(char16_t));

namespace vorn::win {

inline const wchar_t* wz(const Text& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
inline const wchar_t* wz(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
inline Text text_of(const wchar_t* s, std::size_t n) { return Text(reinterpret_cast<const char16_t*>(s), n); }
inline Text text_of(const wchar_t* s) { return s ? text_of(s, std::wcslen(s)) : Text(); }

// The text of a window.
inline Text window_text(HWND hwnd) {
    int n = ::GetWindowTextLengthW(hwnd);
    Text t(static_cast<std::size_t>(n > 0 ? n : 0) + 1, u'\0');
    int got = ::GetWindowTextW(hwnd, reinterpret_cast<wchar_t*>(t.data()), n + 1);
    t.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return t;
}

}  // namespace vorn::win
