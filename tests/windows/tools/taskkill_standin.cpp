// Stands in for taskkill.exe with "/PID n /T /F": ends the process and every process below it.
#include "record.hpp"

#include <tlhelp32.h>

#include <map>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    record(L"taskkill", L"cmdline=" + std::wstring(::GetCommandLineW()));
    DWORD root = 0;
    bool tree = false;
    for (int i = 1; i < argc; ++i) {
        std::wstring a = argv[i];
        if ((a == L"/PID" || a == L"/pid") && i + 1 < argc) root = static_cast<DWORD>(_wtoi(argv[++i]));
        if (a == L"/T" || a == L"/t") tree = true;
    }
    // 0 means that no process id was given, or that _wtoi found no number in it.
    if (root == 0) return 1;
    std::multimap<DWORD, DWORD> children;
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = ::Process32FirstW(snap, &e); ok; ok = ::Process32NextW(snap, &e))
        children.emplace(e.th32ParentProcessID, e.th32ProcessID);
    ::CloseHandle(snap);
    // Grows while it is walked: each process appends its children, so parents stand before their
    // descendants. The loop uses an index because push_back may move the elements. Without /T it
    // stops at the root.
    std::vector<DWORD> order{root};
    for (std::size_t i = 0; tree && i < order.size(); ++i) {
        auto range = children.equal_range(order[i]);
        for (auto it = range.first; it != range.second; ++it) order.push_back(it->second);
    }
    int ended = 0;
    // Backwards, so descendants end before the process that started them.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        HANDLE p = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, *it);
        if (!p) continue;
        if (::TerminateProcess(p, 1)) ++ended;
        ::WaitForSingleObject(p, 2000);
        ::CloseHandle(p);
    }
    record(L"taskkill", L"ended=" + std::to_wstring(ended));
    // One ended process is enough for success; 128 reports that none could be ended.
    return ended > 0 ? 0 : 128;
}
