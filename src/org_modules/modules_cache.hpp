#pragma once
// A short-lived copy of each organisation's module settings, so that the readers that need them on
// every request (the session profile, the guard of the API-key routes, the connectivity tests) query
// an organisation's row at most once every 5 seconds. Entries hold the normalised record and the
// moment they were stored; a read of an entry 5 seconds old or older loads the row again. A save
// removes its organisation's entry after its commit, and the whole cache is emptied after the schema
// script has run (and after a restore), so a change made here is seen at once.
//
// One reader-writer lock guards the map; it is never held while the database is read, so two readers
// that miss at once both load, and the later store wins.

#include <chrono>
#include <cstdint>
#include <shared_mutex>
#include <unordered_map>

#include "core/clock.hpp"
#include "core/db/pool.hpp"
#include "core/errors.hpp"
#include "org_modules/module_config.hpp"

namespace tessaro::org_modules {

inline constexpr std::chrono::seconds kModulesCacheLifetime{5};

class OrgModulesCache {
public:
    explicit OrgModulesCache(const MonotonicClock& clock = steady_clock_source()) : clock_(clock) {}

    // The organisation's normalised record, from the cache while its entry is younger than 5 s.
    Result<OrgModuleConfig> get(const db::DbPool& pool, std::int32_t org_num);
    void remove(std::int32_t org_num);
    void clear();

private:
    struct Entry {
        MonotonicClock::time_point stored_at;
        OrgModuleConfig config;
    };

    const MonotonicClock& clock_;
    std::shared_mutex mutex_;
    std::unordered_map<std::int32_t, Entry> entries_;
};

// The process's one cache, on the steady clock.
OrgModulesCache& org_modules_cache();

// The same operations on the process's cache.
Result<OrgModuleConfig> get_org_modules_cached(const db::DbPool& pool, std::int32_t org_num);
void invalidate_org_modules_cache();

}  // namespace tessaro::org_modules
