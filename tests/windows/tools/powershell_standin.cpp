// Stands in for Windows PowerShell running the worker script. It records how it was started (command
// line, folder, standard handles), writes to its standard output (the service log), and then acts as
// the script it was given says: "mode=graceful" ends once stop.request exists, "mode=stubborn"
// starts a child and ignores the stop file, "mode=exit" ends by itself after a moment;
// "pidfile=1" first writes pgdata\postmaster.pid as a started database server would.
#include "record.hpp"

#include <fstream>

namespace {

const wchar_t* handle_kind(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return L"none";
    switch (::GetFileType(h)) {
        case FILE_TYPE_DISK: return L"disk";
        case FILE_TYPE_CHAR: return L"char";
        case FILE_TYPE_PIPE: return L"pipe";
        default: return L"unknown";
    }
}

void say(const char* text) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(strlen(text)), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc > 1 && std::wstring(argv[1]) == L"--child") {
        ::Sleep(INFINITE);
        return 0;
    }
    // Standard input read once: NUL gives 0 bytes at once; a console would wait for a key, so it is
    // only named.
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD console_mode = 0;
    std::wstring input = L"console";
    if (!::GetConsoleMode(in, &console_mode)) {
        char byte = 0;
        DWORD got = 12345;
        BOOL read_ok = ::ReadFile(in, &byte, 1, &got, nullptr);
        input = std::wstring(handle_kind(in)) + L"/" + (read_ok ? std::to_wstring(got) : L"fail");
    }
    record(L"powershell", L"start pid=" + std::to_wstring(::GetCurrentProcessId()) + L" cwd=" + current_folder() +
                              L" stdin=" + input +
                              L" stdout=" + handle_kind(::GetStdHandle(STD_OUTPUT_HANDLE)) +
                              L" stderr=" + handle_kind(::GetStdHandle(STD_ERROR_HANDLE)) + L" cmdline=" +
                              ::GetCommandLineW());

    std::wstring script;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::wstring(argv[i]) == L"-File") script = argv[i + 1];
    std::wstring mode = L"graceful";
    bool pid_file = false;
    std::ifstream in_script(utf8(script));
    for (std::string line; std::getline(in_script, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("mode=", 0) == 0) mode = std::wstring(line.begin() + 5, line.end());
        if (line == "pidfile=1") pid_file = true;
    }

    // The database server's pid file is in place before the worker says it has started, so that a test
    // that waits for the words finds the file too.
    std::wstring data = data_folder();
    if (pid_file) {
        ::CreateDirectoryW((data + L"\\pgdata").c_str(), nullptr);
        std::ofstream(utf8(data + L"\\pgdata\\postmaster.pid")) << ::GetCurrentProcessId() << "\n";
    }
    say("worker started\r\n");
    say("\xE5\xB7\xA5\xE4\xBD\x9C\xE8\xBF\x9B\xE7\xA8\x8B\xE5\xB7\xB2\xE5\x90\xAF\xE5\x8A\xA8\r\n");

    if (mode == L"exit") {
        ::Sleep(1500);
        say("worker ends by itself\r\n");
        return 0;
    }
    if (mode == L"stubborn") {
        wchar_t self[MAX_PATH];
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(self) + L"\" --child";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
            record(L"powershell", L"child pid=" + std::to_wstring(pi.dwProcessId));
            ::CloseHandle(pi.hThread);
            ::CloseHandle(pi.hProcess);
        }
        ::Sleep(INFINITE);
    }
    while (!exists(data + L"\\stop.request")) ::Sleep(100);
    say("worker saw the stop request\r\n");
    record(L"powershell", L"stop pid=" + std::to_wstring(::GetCurrentProcessId()));
    return 0;
}
