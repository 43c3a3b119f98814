/*
 * Runs the wrk program as a child process, round after round, and turns its results into requests
 * per second and latencies in milliseconds. The numbers come from a Lua hook passed with "-s",
 * which prints one JSON line at the end of the output. A round that fails or makes no requests
 * ends the run with an error text, so the summary is computed only once each round has given
 * numbers.
 */
#include "driver/wrk_load.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "driver/process.hpp"

namespace tessaro::bench {

namespace {

// wrk's summary as one JSON line: its own text output gives latencies rounded to two digits.
constexpr const char* kSummaryScript = R"lua(
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    '\n{"requests":%d,"duration_us":%d,"socket_errors":%d,"non_2xx":%d,"p50_us":%d,"p99_us":%d}\n',
    summary.requests, summary.duration, e.connect + e.read + e.write + e.timeout, e.status,
    latency:percentile(50), latency:percentile(99)))
end
)lua";

// The script file is written once, at the first call, and its path is reused by later rounds. The
// process id in the name keeps two benchmark processes from writing the same file.
std::string summary_script_path() {
    static const std::string path = [] {
        std::string p = "/tmp/tessaro-bench-wrk-" + std::to_string(::getpid()) + ".lua";
        std::ofstream(p) << kSummaryScript;
        return p;
    }();
    return path;
}

}  // namespace

WrkResult run_wrk(const WrkLoad& load) {
    WrkResult result;
    std::vector<Round> rounds;
    for (int i = 0; i < load.rounds; ++i) {
        std::vector<std::string> argv{"wrk",
                                      "-t",
                                      std::to_string(load.threads),
                                      "-c",
                                      std::to_string(load.connections),
                                      "-d",
                                      std::to_string(load.seconds) + "s",
                                      "--timeout",
                                      "10s",
                                      "-s",
                                      summary_script_path()};
        for (const auto& h : load.headers) {
            argv.push_back("-H");
            argv.push_back(h);
        }
        argv.push_back(load.url);
        auto run = run_program(argv);
        // Searched from the end, because wrk's own text comes first. The match starts at the line
        // break the script prints before the JSON, hence the + 1 below.
        auto line = run.output.rfind("\n{\"requests\"");
        if (run.status != 0 || line == std::string::npos) {
            result.error = "wrk failed on " + load.url + ": " + run.output;
            return result;
        }
        // With exceptions off, a broken line gives a discarded value instead of a throw.
        auto j = nlohmann::json::parse(run.output.substr(line + 1), nullptr, false);
        if (j.is_discarded() || j.value("requests", 0LL) == 0) {
            result.error = "wrk made no requests on " + load.url;
            return result;
        }
        WrkRound r;
        r.requests = j["requests"];
        r.socket_errors = j["socket_errors"];
        r.non_2xx = j["non_2xx"];
        // wrk counts in microseconds: 500,000 requests in 5,000,000 us are 5.0 s and so 100,000
        // per second, and a latency of 1,250 us becomes 1.25 ms.
        double seconds = j["duration_us"].get<double>() / 1e6;
        r.round = {static_cast<double>(r.requests) / seconds, j["p50_us"].get<double>() / 1000.0,
                   j["p99_us"].get<double>() / 1000.0};
        rounds.push_back(r.round);
        result.rounds.push_back(r);
    }
    result.summary = summarise(std::move(rounds));
    return result;
}

}  // namespace tessaro::bench
