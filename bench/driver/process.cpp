/*
 * Starts a program found through PATH, collects its standard output from a pipe until end of file,
 * and then waits for its exit status.
 */
#include "driver/process.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tessaro::bench {

ProgramRun run_program(const std::vector<std::string>& argv) {
    ProgramRun run;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    // The parent's write end is closed by now; while it stayed open, read would never report end
    // of file.
    if (rc == 0) {
        char buf[8192];
        for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;)
            run.output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    if (rc != 0) return run;
    // Waiting comes after reading, since a child facing a full pipe would block and never exit.
    int st = 0;
    if (::waitpid(pid, &st, 0) == pid && WIFEXITED(st)) run.status = WEXITSTATUS(st);
    return run;
}

}  // namespace tessaro::bench
