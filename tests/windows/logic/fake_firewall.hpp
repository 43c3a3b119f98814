#pragma once
// A Windows Firewall in memory: a policy with three profiles and a rule collection, reached through
// the same interfaces as the real COM objects.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tray/firewall.hpp"

namespace vorn::tray::testing {

// The defaults describe an enabled inbound TCP allow rule for all three profiles, so own_rule and
// a test's own rules set only what differs. An empty optional stands for a property that is
// absent, which is not the same as a property holding "*".
struct RuleData {
    OptText name, grouping, application_name, service_name, local_ports, remote_ports, local_addresses,
        remote_addresses, interface_types;
    bool enabled = true, edge_traversal = false;
    // Protocol 6 is TCP, direction 1 is inbound and action 1 is allow. Profiles is a bit mask:
    // domain 1, private 2 and public 4 add up to 7.
    std::int32_t protocol = 6, direction = 1, profiles = 7, action = 1;
    // The keys are the field names exactly as spelled in this struct, such as "remote_addresses",
    // since the getters look up the stringized field.
    std::set<std::string> failing_reads;  // property names whose read fails
    // A property set twice is listed twice, and a write refused through fail_write is listed as
    // well.
    std::vector<std::string> writes;      // property names in the order they were set
};

// The rule as written by the program, for `backend`.
inline RuleData own_rule(const Text& backend) {
    // Protocol, direction, profiles, action and the two flags stay at their defaults, and
    // service_name stays absent; a rule that names a service no longer matches the expected one.
    RuleData r;
    r.name = Text(kRuleName);
    r.grouping = Text(kRuleGrouping);
    r.application_name = backend;
    r.local_ports = Text(u"3281");
    r.remote_ports = Text(u"*");
    r.local_addresses = Text(u"*");
    r.remote_addresses = Text(kRuleRemoteAddresses);
    r.interface_types = Text(u"All");
    return r;
}

class FakeRule final : public FwRule {
public:
    explicit FakeRule(std::shared_ptr<RuleData> d) : d_(std::move(d)) {}
    std::shared_ptr<RuleData> data() const { return d_; }

// The field argument serves both as the member to read and, through #field, as its key in
// failing_reads, so the two cannot drift apart. VORN_GET_VALUE does the same for plain values, and
// VORN_PUT logs the name before it decides whether the write fails.
#define VORN_GET(method, field)                                         \
    HResult method(OptText& out) override {                             \
        if (d_->failing_reads.contains(#field)) return kHrFailure;      \
        out = d_->field;                                                \
        return kOk;                                                     \
    }
    VORN_GET(get_grouping, grouping)
    VORN_GET(get_application_name, application_name)
    VORN_GET(get_service_name, service_name)
    VORN_GET(get_local_ports, local_ports)
    VORN_GET(get_remote_ports, remote_ports)
    VORN_GET(get_local_addresses, local_addresses)
    VORN_GET(get_remote_addresses, remote_addresses)
    VORN_GET(get_interface_types, interface_types)
#undef VORN_GET
#define VORN_GET_VALUE(method, field, type)                             \
    HResult method(type& out) override {                                \
        if (d_->failing_reads.contains(#field)) return kHrFailure;      \
        out = d_->field;                                                \
        return kOk;                                                     \
    }
    VORN_GET_VALUE(get_enabled, enabled, bool)
    VORN_GET_VALUE(get_edge_traversal, edge_traversal, bool)
    VORN_GET_VALUE(get_protocol, protocol, std::int32_t)
    VORN_GET_VALUE(get_direction, direction, std::int32_t)
    VORN_GET_VALUE(get_profiles, profiles, std::int32_t)
    VORN_GET_VALUE(get_action, action, std::int32_t)
#undef VORN_GET_VALUE
#define VORN_PUT(method, field, type)                                   \
    HResult method(type v) override {                                   \
        d_->writes.push_back(#field);                                   \
        if (fail_write == #field) return kHrAccessDenied;               \
        d_->field = v;                                                  \
        return kOk;                                                     \
    }
    VORN_PUT(put_name, name, const Text&)
    VORN_PUT(put_grouping, grouping, const Text&)
    VORN_PUT(put_application_name, application_name, const Text&)
    VORN_PUT(put_local_ports, local_ports, const Text&)
    VORN_PUT(put_remote_ports, remote_ports, const Text&)
    VORN_PUT(put_local_addresses, local_addresses, const Text&)
    VORN_PUT(put_remote_addresses, remote_addresses, const Text&)
    VORN_PUT(put_interface_types, interface_types, const Text&)
    VORN_PUT(put_enabled, enabled, bool)
    VORN_PUT(put_edge_traversal, edge_traversal, bool)
    VORN_PUT(put_protocol, protocol, std::int32_t)
    VORN_PUT(put_direction, direction, std::int32_t)
    VORN_PUT(put_profiles, profiles, std::int32_t)
    VORN_PUT(put_action, action, std::int32_t)
#undef VORN_PUT

    static constexpr HResult kHrFailure = static_cast<HResult>(0x80004005);
    static constexpr HResult kHrAccessDenied = static_cast<HResult>(0x80070005);
    // Holds the field name whose write is refused. It is static, so it reaches each FakeRule,
    // including those created inside the code under test; a test that sets it must clear it again,
    // or the writes of later tests fail too.
    inline static std::string fail_write;

private:
    std::shared_ptr<RuleData> d_;
};

class FakeRules final : public FwRules {
public:
    std::vector<std::shared_ptr<RuleData>> rules;
    // Returned by item before any lookup. It stands for a broken lookup, as opposed to
    // kHrFileNotFound, which is the normal answer for a rule that does not exist.
    HResult item_failure = kOk;
    HResult add_failure = kOk;
    bool enumerator_fails = false;
    // The collection stores what it is given in another form, so a read-back differs.
    bool mangles_added = false;

    // The first record of that name wins. Since add does not look for duplicates, two rules may
    // share a name, and then item and remove both act on the older one.
    HResult item(const Text& name, std::unique_ptr<FwRule>& out) override {
        if (item_failure != kOk) return item_failure;
        for (auto& r : rules)
            if (r->name == name) {
                out = std::make_unique<FakeRule>(r);
                return kOk;
            }
        return kHrFileNotFound;
    }
    HResult add(FwRule& rule) override {
        if (add_failure != kOk) return add_failure;
        // The cast is unchecked and needs the rule to be a FakeRule, which holds for the rules
        // that create_rule and for_each produce.
        auto data = static_cast<FakeRule&>(rule).data();
        // Changes the stored record after the caller has written it: remote ports set to "*" read
        // back as "443", so a check of the result finds a difference.
        if (mangles_added) data->remote_ports = Text(u"443");
        // The record is shared, not copied, so the view still held by the caller keeps writing
        // into the stored rule.
        rules.push_back(data);
        return kOk;
    }
    HResult remove(const Text& name) override {
        for (auto it = rules.begin(); it != rules.end(); ++it)
            if ((*it)->name == name) {
                // Erasing invalidates the iterator, so the loop must end here. The record itself
                // lives on while a test still holds a pointer to it.
                rules.erase(it);
                return kOk;
            }
        return kHrFileNotFound;
    }
    // The visitor returns true to stop early, which still counts as success. Each view lives for
    // one visit only, so the visitor must not keep its address, and it must not add or remove
    // rules while the loop walks the vector.
    HResult for_each(const std::function<bool(FwRule&)>& visit) override {
        if (enumerator_fails) return FakeRule::kHrFailure;
        for (auto& r : rules) {
            FakeRule view(r);
            if (visit(view)) break;
        }
        return kOk;
    }
    // Lets a test look at the stored record directly, past item_failure; null means there is no
    // such rule.
    std::shared_ptr<RuleData> find(const Text& name) {
        for (auto& r : rules)
            if (r->name == name) return r;
        return nullptr;
    }
};

class FakePolicy final : public FwPolicy {
public:
    // A bit mask that may hold several profiles at once; 6 means private and public together.
    std::int32_t current = 2;  // private
    // 0 means that local changes take effect. 1 stands for group policy overriding them and 2 for
    // inbound traffic being blocked.
    std::int32_t modify_state = 0;
    // Keyed by one profile bit each, not by a mask.
    std::map<std::int32_t, bool> enabled{{1, true}, {2, true}, {4, true}};
    std::map<std::int32_t, bool> block_all{{1, false}, {2, false}, {4, false}};
    bool profile_read_fails = false;
    // Shared ownership keeps the collection alive for a SharedRules handed out earlier, and lets
    // the test see what was changed through it.
    std::shared_ptr<FakeRules> collection = std::make_shared<FakeRules>();
    HResult rules_failure = kOk;

    HResult current_profile_types(std::int32_t& out) override {
        if (profile_read_fails) return FakeRule::kHrFailure;
        out = current;
        return kOk;
    }
    HResult local_policy_modify_state(std::int32_t& out) override {
        out = modify_state;
        return kOk;
    }
    HResult firewall_enabled(std::int32_t profile, bool& out) override {
        // Indexing a map adds a missing key with the value false, so asking for a combined mask
        // such as 6 would read as "off"; profiles have to be asked for one bit at a time.
        out = enabled[profile];
        return kOk;
    }
    HResult block_all_inbound(std::int32_t profile, bool& out) override {
        out = block_all[profile];
        return kOk;
    }
    // Defined further down, because the body needs the complete SharedRules type.
    HResult rules(std::unique_ptr<FwRules>& out) override;
};

// Hands out views of the policy's one collection.
class SharedRules final : public FwRules {
public:
    explicit SharedRules(std::shared_ptr<FakeRules> r) : r_(std::move(r)) {}
    HResult item(const Text& name, std::unique_ptr<FwRule>& out) override { return r_->item(name, out); }
    HResult add(FwRule& rule) override { return r_->add(rule); }
    HResult remove(const Text& name) override { return r_->remove(name); }
    HResult for_each(const std::function<bool(FwRule&)>& visit) override { return r_->for_each(visit); }

private:
    std::shared_ptr<FakeRules> r_;
};

// Each call returns a new wrapper, but all of them lead to the same collection, so rules added
// through one are seen through the next.
inline HResult FakePolicy::rules(std::unique_ptr<FwRules>& out) {
    if (rules_failure != kOk) return rules_failure;
    out = std::make_unique<SharedRules>(collection);
    return kOk;
}

// Hands out views of one policy.
class PolicyView final : public FwPolicy {
public:
    explicit PolicyView(FakePolicy& p) : p_(p) {}
    HResult current_profile_types(std::int32_t& out) override { return p_.current_profile_types(out); }
    HResult local_policy_modify_state(std::int32_t& out) override { return p_.local_policy_modify_state(out); }
    HResult firewall_enabled(std::int32_t profile, bool& out) override { return p_.firewall_enabled(profile, out); }
    HResult block_all_inbound(std::int32_t profile, bool& out) override { return p_.block_all_inbound(profile, out); }
    HResult rules(std::unique_ptr<FwRules>& out) override { return p_.rules(out); }

private:
    // A plain reference: the FakePolicy, and so the FakeComponents that contains it, must outlive
    // each view.
    FakePolicy& p_;
};

class FakeComponents final : public FwComponents {
public:
    FakePolicy policy;
    HResult init_result = kOk;
    HResult create_policy_result = kOk;
    // Counts calls, not successes: initialized goes up even when init_result is a failure. This
    // lets a test check that uninitialize follows only a successful initialize.
    int initialized = 0, uninitialized = 0, created_rules = 0;

    HResult initialize() override {
        ++initialized;
        return init_result;
    }
    void uninitialize() override { ++uninitialized; }
    HResult create_policy(std::unique_ptr<FwPolicy>& out) override {
        if (create_policy_result != kOk) return create_policy_result;
        out = std::make_unique<PolicyView>(policy);
        return kOk;
    }
    // The new rule belongs to no collection until add is called. It starts with protocol 256 (any)
    // and the full profile mask instead of the RuleData defaults, so a writer that forgot the
    // protocol would leave 256 behind and not happen upon 6.
    HResult create_rule(std::unique_ptr<FwRule>& out) override {
        ++created_rules;
        auto d = std::make_shared<RuleData>();
        d->enabled = true;
        d->protocol = 256;
        d->profiles = 0x7FFFFFFF;
        out = std::make_unique<FakeRule>(d);
        return kOk;
    }
};

}  // namespace vorn::tray::testing
