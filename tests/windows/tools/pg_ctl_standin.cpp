// Stands in for PostgreSQL's pg_ctl: records its command line and folder and, as "stop" would,
// removes postmaster.pid from the -D folder, unless "pg_ctl-keeps-pid" lies beside it.
#include "record.hpp"

int wmain(int argc, wchar_t** argv) {
    record(L"pg_ctl", L"cwd=" + current_folder() + L" cmdline=" + ::GetCommandLineW());
    std::wstring data;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::wstring(argv[i]) == L"-D") data = argv[i + 1];
    if (!data.empty() && !exists(own_folder() + L"\\pg_ctl-keeps-pid"))
        ::DeleteFileW((data + L"\\postmaster.pid").c_str());
    return 0;
}
