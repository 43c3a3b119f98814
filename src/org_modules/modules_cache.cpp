/*
 * Serves module settings from a map while they are fresh, otherwise loads, normalises and stores
 * them; the free functions work on one process-wide instance.
 */
#include "org_modules/modules_cache.hpp"

#include <mutex>

namespace tessaro::org_modules {

Result<OrgModuleConfig> OrgModulesCache::get(const db::DbPool& pool, std::int32_t org_num) {
    {
        std::shared_lock lock(mutex_);
        auto it = entries_.find(org_num);
        // Copied out under the lock, since another thread may replace the entry afterwards.
        if (it != entries_.end() && clock_.now() - it->second.stored_at < kModulesCacheLifetime) return it->second.config;
    }
    // A failed load returns here, so errors are never stored.
    TRY(auto config, load_org_module_config(pool, org_num));
    normalize_modules(config);
    std::unique_lock lock(mutex_);
    // Also replaces an expired entry, which is still in the map.
    entries_.insert_or_assign(org_num, Entry{clock_.now(), config});
    return config;
}

void OrgModulesCache::remove(std::int32_t org_num) {
    std::unique_lock lock(mutex_);
    entries_.erase(org_num);
}

void OrgModulesCache::clear() {
    std::unique_lock lock(mutex_);
    entries_.clear();
}

OrgModulesCache& org_modules_cache() {
    static OrgModulesCache cache;
    return cache;
}

Result<OrgModuleConfig> get_org_modules_cached(const db::DbPool& pool, std::int32_t org_num) {
    return org_modules_cache().get(pool, org_num);
}

void invalidate_org_modules_cache() { org_modules_cache().clear(); }

}  // namespace tessaro::org_modules
