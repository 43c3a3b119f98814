#pragma once
// The outbound half of a device probe: one real connection to the target and one protocol greeting,
// where only an answer from the other side counts as reachable (an open port that never answers does
// not). The TCP probes (RTSP OPTIONS, HTTP HEAD) run connecting, writing and the one read of at most
// 256 bytes under a single deadline; the HTTPS probe is one GET through the outbound client that
// accepts any certificate (terminals present certificates of their own making) and goes through no
// proxy. Nothing is retried and nothing touches the database.

#include <chrono>
#include <string>

#include "ta_devices/probe/probe_target.hpp"

namespace tessaro::ta_devices::probe {

inline constexpr std::chrono::milliseconds kProbeTimeLimit{2500};

struct ProbeVerdict {
    bool reachable = false;
    std::string summary;  // the success line, or the failure message
    std::int64_t elapsed_ms = 0;  // from the start to the verdict
};

// `start` is the moment the probe began (the deadline and the elapsed time count from it).
ProbeVerdict run_probe(const ProbeTarget& target, ProbeKind kind, std::chrono::steady_clock::time_point start);

}  // namespace tessaro::ta_devices::probe
