/*
 * Turns the command line into an Options value. Two tables map an option's name to the field it
 * fills, one for texts and one for numbers, so each argument is written straight into the result.
 * The first malformed or unknown argument ends the parse. Required values are checked only after
 * all arguments are read, and there a later failure replaces the text of an earlier one.
 */
#include "driver/options.hpp"

#include <charconv>
#include <functional>

namespace tessaro::bench {

ParsedOptions parse_options(int argc, char** argv) {
    ParsedOptions parsed;
    Options& o = parsed.options;
    // The pointers lead into `parsed`, so fields not named on the command line keep their
    // defaults. A name belongs in one table only, as this one is searched first.
    std::map<std::string, std::string*> texts{
        {"server", &o.server},
        {"reference", &o.reference},
        {"reference-cores", &o.reference_cores},
        {"database-url", &o.database_url},
        {"pg-host", &o.pg_host},
        {"pg-port", &o.pg_port},
        {"pg-user", &o.pg_user},
        {"pgbench", &o.pgbench},
        {"pgbench-database", &o.pgbench_database},
        {"admin-password", &o.admin_password},
        {"json", &o.json_path},
        {"commit", &o.commit},
        {"punch-reference", &o.punch_reference},
        {"punch-reference-setup", &o.punch_reference_setup},
        {"day-engine-bench", &o.day_engine_bench},
    };
    std::map<std::string, int*> numbers{
        {"server-pid", &o.server_pid},
        {"postgres-pid", &o.postgres_pid},
        {"pgbench-scale", &o.pgbench_scale},
        {"small-org", &o.small_org},
        {"large-org", &o.large_org},
        {"small-employees", &o.small_employees},
        {"large-employees", &o.large_employees},
        {"rounds", &o.rounds},
        {"seconds", &o.seconds},
        {"connections", &o.connections},
        {"load-threads", &o.load_threads},
        {"punch-callers", &o.punch_callers},
        {"pool-max", &o.pool_max},
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // The first '=' splits the argument, so a value may hold more of them. For "--rounds=5"
        // `eq` is 8, which gives the name "rounds" (6 characters from index 2) and the value "5".
        auto eq = arg.find('=');
        if (!arg.starts_with("--") || eq == std::string::npos) {
            parsed.error = "expected --name=value, got " + arg;
            return parsed;
        }
        std::string name = arg.substr(2, eq - 2), value = arg.substr(eq + 1);
        if (auto t = texts.find(name); t != texts.end()) {
            *t->second = value;
        } else if (auto n = numbers.find(name); n != numbers.end()) {
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), *n->second);
            // The number must use up the whole value: "5s" stops at the "s" and is refused, as are
            // an empty value and one too large for an int.
            if (ec != std::errc() || end != value.data() + value.size()) {
                parsed.error = "not a number: " + arg;
                return parsed;
            }
        } else {
            parsed.error = "unknown option --" + name;
            return parsed;
        }
    }
    // Texts left out of this list, such as "commit" and "day-engine-bench", may stay empty.
    for (auto [name, value] : {std::pair{"server", &o.server},
                               {"reference", &o.reference},
                               {"reference-cores", &o.reference_cores},
                               {"database-url", &o.database_url},
                               {"admin-password", &o.admin_password},
                               {"punch-reference", &o.punch_reference},
                               {"punch-reference-setup", &o.punch_reference_setup},
                               {"json", &o.json_path}})
        if (value->empty()) parsed.error = std::string("missing --") + name;
    // The defaults of 0 stand for "not given" here.
    if (o.server_pid <= 0 || o.small_org == 0 || o.large_org == 0)
        parsed.error = "missing --server-pid, --small-org or --large-org";
    if (o.rounds < 1 || o.seconds < 1) parsed.error = "--rounds and --seconds must be at least 1";
    return parsed;
}

}  // namespace tessaro::bench
