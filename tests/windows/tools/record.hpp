/*
 * Shared helpers with which the test programs leave traces and find their folders. record converts
 * a line with utf8 and appends it to a file per program name, opening and closing that file on
 * each call. If the file cannot be opened the line is silently dropped, so the program itself
 * carries on.
 */
#pragma once
// What a stand-in does, appended as one UTF-8 line to C:\vorn-records\<name>.txt for the test to read.

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>

inline std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    // The first call only measures; the second fills a string of exactly that many bytes.
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

inline void record(const wchar_t* name, const std::wstring& line) {
    ::CreateDirectoryW(L"C:\\vorn-records", nullptr);
    std::wstring path = std::wstring(L"C:\\vorn-records\\") + name + L".txt";
    // FILE_APPEND_DATA without general write access puts each write at the end of the file, and
    // the sharing flags let several processes record at the same time.
    HANDLE f = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    std::string bytes = utf8(line) + "\n";
    DWORD written = 0;
    ::WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(f);
}

inline std::wstring data_folder() {
    wchar_t common[MAX_PATH];
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common))) return L"";
    return std::wstring(common) + L"\\VORN-Time";
}

inline bool exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

inline std::wstring current_folder() {
    wchar_t buffer[MAX_PATH];
    DWORD n = ::GetCurrentDirectoryW(MAX_PATH, buffer);
    return std::wstring(buffer, n);
}

inline std::wstring own_folder() {
    wchar_t buffer[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    std::wstring p(buffer, n);
    return p.substr(0, p.rfind(L'\\'));
}
