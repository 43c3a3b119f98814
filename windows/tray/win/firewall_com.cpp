// The firewall interfaces on the Windows Firewall's COM objects NetFwPolicy2 and NetFwRule.
#include <windows.h>
#include <netfw.h>
#include <oleauto.h>

#include "tray/win/system_apis.hpp"
#include "tray/win/wide.hpp"

namespace vorn::win {

namespace {

using tray::HResult;
using tray::OptText;

// Takes ownership of the BSTR a getter returned and frees it whatever the result. A failure or a
// null BSTR leaves `out` without a value, so a caller must check for one even after success.
HResult get_text(HRESULT hr, BSTR value, OptText& out) {
    out.reset();
    if (SUCCEEDED(hr) && value) out = text_of(value, ::SysStringLen(value));
    if (value) ::SysFreeString(value);
    return hr;
}

// Sets a text property through a BSTR of its own; a text that cannot be made is E_OUTOFMEMORY.
template <typename F>
HResult put_text(const Text& v, F put) {
    // The length is passed along, so the copy does not depend on a terminating zero. The callee
    // only borrows the BSTR, which is why it is freed here after success and failure alike.
    BSTR b = ::SysAllocStringLen(wz(v), static_cast<UINT>(v.size()));
    if (!b) return E_OUTOFMEMORY;
    HRESULT hr = put(b);
    ::SysFreeString(b);
    return hr;
}

// Holds exactly one COM reference, taken over from whoever obtained the pointer: no AddRef on the
// way in, one Release at the end. Wrapping a borrowed pointer would therefore release a reference
// that was not its own.
class ComRule final : public tray::FwRule {
public:
    explicit ComRule(INetFwRule* rule) : rule_(rule) {}
    ~ComRule() override {
        if (rule_) rule_->Release();
    }
    // Lends the pointer without adding a reference, so it is good only while this object lives.
    INetFwRule* raw() const { return rule_; }

// Writes one override for each text property, all with the ownership handling of get_text. In
// get_grouping, for instance, `com` becomes get_Grouping.
#define VORN_TEXT_GETTER(method, com)                         \
    HResult method(OptText& out) override {                   \
        BSTR b = nullptr;                                     \
        HRESULT hr = rule_->com(&b);                          \
        return get_text(hr, b, out);                          \
    }
    VORN_TEXT_GETTER(get_grouping, get_Grouping)
    VORN_TEXT_GETTER(get_application_name, get_ApplicationName)
    VORN_TEXT_GETTER(get_service_name, get_ServiceName)
    VORN_TEXT_GETTER(get_local_ports, get_LocalPorts)
    VORN_TEXT_GETTER(get_remote_ports, get_RemotePorts)
    VORN_TEXT_GETTER(get_local_addresses, get_LocalAddresses)
    VORN_TEXT_GETTER(get_remote_addresses, get_RemoteAddresses)
    VORN_TEXT_GETTER(get_interface_types, get_InterfaceTypes)
#undef VORN_TEXT_GETTER

    HResult get_enabled(bool& out) override {
        VARIANT_BOOL b = VARIANT_FALSE;
        HRESULT hr = rule_->get_Enabled(&b);
        // VARIANT_TRUE is -1, not 1, so the value is compared with VARIANT_FALSE. After a failed
        // call `out` carries no information; the returned code decides.
        out = b != VARIANT_FALSE;
        return hr;
    }
    HResult get_edge_traversal(bool& out) override {
        VARIANT_BOOL b = VARIANT_FALSE;
        HRESULT hr = rule_->get_EdgeTraversal(&b);
        out = b != VARIANT_FALSE;
        return hr;
    }
    HResult get_protocol(std::int32_t& out) override {
        LONG v = 0;
        HRESULT hr = rule_->get_Protocol(&v);
        out = v;
        return hr;
    }
    // The enumeration passes through as a plain integer, which keeps the COM types out of the
    // interface.
    HResult get_direction(std::int32_t& out) override {
        NET_FW_RULE_DIRECTION v{};
        HRESULT hr = rule_->get_Direction(&v);
        out = static_cast<std::int32_t>(v);
        return hr;
    }
    HResult get_profiles(std::int32_t& out) override {
        LONG v = 0;
        HRESULT hr = rule_->get_Profiles(&v);
        out = v;
        return hr;
    }
    HResult get_action(std::int32_t& out) override {
        NET_FW_ACTION v{};
        HRESULT hr = rule_->get_Action(&v);
        out = static_cast<std::int32_t>(v);
        return hr;
    }

// Each setter hands put_text a lambda, which runs before the temporary BSTR is freed.
#define VORN_TEXT_SETTER(method, com) \
    HResult method(const Text& v) override { return put_text(v, [&](BSTR b) { return rule_->com(b); }); }
    VORN_TEXT_SETTER(put_name, put_Name)
    VORN_TEXT_SETTER(put_grouping, put_Grouping)
    VORN_TEXT_SETTER(put_application_name, put_ApplicationName)
    VORN_TEXT_SETTER(put_local_ports, put_LocalPorts)
    VORN_TEXT_SETTER(put_remote_ports, put_RemotePorts)
    VORN_TEXT_SETTER(put_local_addresses, put_LocalAddresses)
    VORN_TEXT_SETTER(put_remote_addresses, put_RemoteAddresses)
    VORN_TEXT_SETTER(put_interface_types, put_InterfaceTypes)
#undef VORN_TEXT_SETTER

    HResult put_enabled(bool v) override { return rule_->put_Enabled(v ? VARIANT_TRUE : VARIANT_FALSE); }
    HResult put_edge_traversal(bool v) override { return rule_->put_EdgeTraversal(v ? VARIANT_TRUE : VARIANT_FALSE); }
    // The firewall checks ports against the protocol, so a caller sets the protocol before the
    // local or remote ports.
    HResult put_protocol(std::int32_t v) override { return rule_->put_Protocol(v); }
    HResult put_direction(std::int32_t v) override {
        return rule_->put_Direction(static_cast<NET_FW_RULE_DIRECTION>(v));
    }
    HResult put_profiles(std::int32_t v) override { return rule_->put_Profiles(v); }
    HResult put_action(std::int32_t v) override { return rule_->put_Action(static_cast<NET_FW_ACTION>(v)); }

private:
    INetFwRule* rule_;
};

// Owns one reference to the rule collection, released with the object.
class ComRules final : public tray::FwRules {
public:
    explicit ComRules(INetFwRules* rules) : rules_(rules) {}
    ~ComRules() override { rules_->Release(); }

    HResult item(const Text& name, std::unique_ptr<tray::FwRule>& out) override {
        INetFwRule* rule = nullptr;
        // The lambda fills `rule` while put_text owns the name's BSTR. The new reference goes
        // straight into a ComRule; on a failure `out` keeps what it held.
        HRESULT hr = put_text(name, [&](BSTR b) { return rules_->Item(b, &rule); });
        if (SUCCEEDED(hr) && rule) out = std::make_unique<ComRule>(rule);
        return hr;
    }
    // The cast is not checked at run time: the rule must be a ComRule, as create_rule, item and
    // for_each hand out.
    HResult add(tray::FwRule& rule) override { return rules_->Add(static_cast<ComRule&>(rule).raw()); }
    HResult remove(const Text& name) override {
        return put_text(name, [&](BSTR b) { return rules_->Remove(b); });
    }
    // Shows the rules to `visit` one at a time until it returns true or none is left. The wrapper
    // lives only for that one call, so a visitor must copy what it needs and keep no reference to
    // the rule.
    HResult for_each(const std::function<bool(tray::FwRule&)>& visit) override {
        IUnknown* unknown = nullptr;
        HRESULT hr = rules_->get__NewEnum(&unknown);
        if (FAILED(hr) || !unknown) return FAILED(hr) ? hr : E_POINTER;
        IEnumVARIANT* items = nullptr;
        hr = unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items));
        // The enumerator now has a reference of its own, so the first interface can go before the
        // result is checked.
        unknown->Release();
        if (FAILED(hr) || !items) return FAILED(hr) ? hr : E_POINTER;
        bool stop = false;
        while (!stop) {
            VARIANT v;
            ::VariantInit(&v);
            ULONG fetched = 0;
            // Next answers S_FALSE when no item is left.
            if (items->Next(1, &v, &fetched) != S_OK || fetched == 0) break;
            // Both variant types hold a COM pointer in the same union, and IDispatch derives from
            // IUnknown, so punkVal reads either one.
            if ((v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) && v.punkVal) {
                INetFwRule* rule = nullptr;
                if (SUCCEEDED(v.punkVal->QueryInterface(__uuidof(INetFwRule), reinterpret_cast<void**>(&rule))) && rule) {
                    // Takes over the reference from QueryInterface and drops it at the end of this
                    // block; VariantClear then releases the variant's own.
                    ComRule wrapped(rule);
                    stop = visit(wrapped);
                }
            }
            ::VariantClear(&v);
        }
        items->Release();
        return S_OK;
    }

private:
    INetFwRules* rules_;
};

class ComPolicy final : public tray::FwPolicy {
public:
    explicit ComPolicy(INetFwPolicy2* policy) : policy_(policy) {}
    ~ComPolicy() override { policy_->Release(); }

    // The value is a bit mask, as several profiles can be active at once: 6 means private (2) and
    // public (4).
    HResult current_profile_types(std::int32_t& out) override {
        LONG v = 0;
        HRESULT hr = policy_->get_CurrentProfileTypes(&v);
        out = v;
        return hr;
    }
    HResult local_policy_modify_state(std::int32_t& out) override {
        NET_FW_MODIFY_STATE v{};
        HRESULT hr = policy_->get_LocalPolicyModifyState(&v);
        out = static_cast<std::int32_t>(v);
        return hr;
    }
    // Takes a single profile, not a mask: for an active mask of 6 a caller asks twice, with 2 and
    // with 4.
    HResult firewall_enabled(std::int32_t profile, bool& out) override {
        VARIANT_BOOL b = VARIANT_FALSE;
        HRESULT hr = policy_->get_FirewallEnabled(static_cast<NET_FW_PROFILE_TYPE2>(profile), &b);
        out = b != VARIANT_FALSE;
        return hr;
    }
    HResult block_all_inbound(std::int32_t profile, bool& out) override {
        VARIANT_BOOL b = VARIANT_FALSE;
        HRESULT hr = policy_->get_BlockAllInboundTraffic(static_cast<NET_FW_PROFILE_TYPE2>(profile), &b);
        out = b != VARIANT_FALSE;
        return hr;
    }
    HResult rules(std::unique_ptr<tray::FwRules>& out) override {
        INetFwRules* rules = nullptr;
        HRESULT hr = policy_->get_Rules(&rules);
        // Success without an object becomes a failure, so a successful result always comes with a
        // usable `out` and ComRules never holds null.
        if (SUCCEEDED(hr) && !rules) hr = E_POINTER;
        if (SUCCEEDED(hr)) out = std::make_unique<ComRules>(rules);
        return hr;
    }

private:
    INetFwPolicy2* policy_;
};

// The entry point to the COM objects: initialize comes first, then create_policy and create_rule
// on that thread. Each policy, rule collection and rule must be destroyed before uninitialize,
// because their destructors still call Release.
class ComComponents final : public tray::FwComponents {
public:
    // S_FALSE, for a thread already initialised, is a success too and needs its own uninitialize.
    // A failure, such as a thread already in another apartment mode, must not be followed by one.
    HResult initialize() override { return ::CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    void uninitialize() override { ::CoUninitialize(); }
    HResult create_policy(std::unique_ptr<tray::FwPolicy>& out) override {
        INetFwPolicy2* policy = nullptr;
        HRESULT hr = ::CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwPolicy2),
                                        reinterpret_cast<void**>(&policy));
        if (SUCCEEDED(hr) && !policy) hr = E_POINTER;
        if (SUCCEEDED(hr)) out = std::make_unique<ComPolicy>(policy);
        return hr;
    }
    HResult create_rule(std::unique_ptr<tray::FwRule>& out) override {
        INetFwRule* rule = nullptr;
        HRESULT hr = ::CoCreateInstance(__uuidof(NetFwRule), nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwRule),
                                        reinterpret_cast<void**>(&rule));
        if (SUCCEEDED(hr) && !rule) hr = E_POINTER;
        if (SUCCEEDED(hr)) out = std::make_unique<ComRule>(rule);
        return hr;
    }
};

}  // namespace

// Makes no COM call itself, so it can be used before initialize.
std::unique_ptr<tray::FwComponents> make_firewall_components() { return std::make_unique<ComComponents>(); }

}  // namespace vorn::win
