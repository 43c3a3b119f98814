#pragma once
// Outside programs of the benchmark (wrk, pgbench, psql): started with an argument vector, no shell,
// their standard output captured whole.

#include <string>
#include <vector>

namespace tessaro::bench {

struct ProgramRun {
    int status = -1;  // exit status; -1 when the program could not be started or did not exit normally
    std::string output;
};

// Runs the program to its end; standard error stays the benchmark's own.
ProgramRun run_program(const std::vector<std::string>& argv);

}  // namespace tessaro::bench
