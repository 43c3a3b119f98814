#pragma once
// The route fuzzer: sends each target's malformed requests as each identity, from several workers
// at once, on the real server over loopback, and collects every answer that is not a well-formed
// HTTP answer with a status below 500 (database failures aside). Bounded by the cases it is given
// and by a time budget; a server that stops accepting connections ends the run.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/route_fuzz_cases.hpp"

namespace tessaro::testing {

struct FuzzTarget {
    std::string name;  // "POST /api/roles", or what the cases are about
    std::vector<FuzzCase> cases;
};

struct FuzzIdentity {
    std::string name;
    std::vector<std::string> header_lines;  // sent with every request (a session cookie)
    // Signs in again after an answer of 401 ended the session (a fuzzed logout); nullopt when that
    // fails. Absent for the anonymous caller.
    std::function<std::optional<std::vector<std::string>>()> sign_in_again;
};

struct FuzzSettings {
    std::size_t workers = 12;
    std::chrono::seconds budget{50};
    std::chrono::milliseconds answer_timeout{15000};
};

struct FuzzFinding {
    std::string identity;
    std::string target;
    std::string label;
    std::string problem;
};

struct FuzzReport {
    std::size_t sent = 0;
    std::size_t targets_done = 0;  // per identity
    bool out_of_time = false;
    bool server_gone = false;
    std::vector<FuzzFinding> findings;
    std::vector<std::string> notices;
};

FuzzReport run_route_fuzzer(std::uint16_t port, const std::vector<FuzzTarget>& targets,
                            const std::vector<FuzzIdentity>& identities, const FuzzSettings& settings);

}  // namespace tessaro::testing
