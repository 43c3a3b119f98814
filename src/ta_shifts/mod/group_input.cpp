/*
 * Takes a group body to its stored form in two steps: decode_json fills a GroupInput, putting
 * defaults where keys were left out, and normalize_group_input turns that into the values bound to
 * the SQL statements. Decoding goes through a record of optionals, since a plain member could not
 * tell an absent key from a sent value. Normalising reports no errors: it maps unknown words to a
 * fallback and leaves checking the name and the default shift to its caller.
 */
#include "ta_shifts/mod/group_input.hpp"

#include <tuple>

#include "core/text.hpp"
#include "ta_shifts/body_defaults.hpp"
#include "ta_shifts/values/attendance_values.hpp"

namespace tessaro::ta {

namespace {

using OptBool = std::optional<bool>;
using OptText = std::optional<std::string>;
using OptInts = std::optional<std::vector<std::int32_t>>;

// Mirrors GroupInput with everything but the name optional. A new setting needs a member here, its
// entry in TESSARO_FIELDS, a copy in decode_json and in normalize_group_input, and a place in the
// null list if null is not allowed.
struct GroupFields {
    std::string name;
    OptText group_type;
    std::optional<std::int64_t> default_shift_id;
    OptInts workdays;
    OptInts department_ids;
    OptInts user_ids;
    std::optional<std::vector<std::int64_t>> device_ids;
    OptBool allow_web_punch;
    OptBool allow_mobile_punch;
    OptBool allow_field_punch;
    OptBool require_signback;
    OptText signback_mode;
    OptText absent_review_mode;
    OptBool skip_holidays;
    OptText timezone;
    std::optional<Json> geo_locations;
    OptBool enabled;
    TESSARO_FIELDS(GroupFields, name, group_type, default_shift_id, workdays, department_ids, user_ids, device_ids,
                   allow_web_punch, allow_mobile_punch, allow_field_punch, require_signback, signback_mode,
                   absent_review_mode, skip_holidays, timezone, geo_locations, enabled)
};

// The comparison is exact, without trimming or case folding: "Free" and " roster" both become
// "fixed".
std::string stored_group_type(const std::string& given) {
    return given == "free" || given == "roster" ? given : std::string("fixed");
}

}  // namespace

bool GroupInput::decode_json(const Json& j, GroupInput& out, json_decode::DecodeError& err) {
    // Has to run before decode_record, which reads null and absence alike; otherwise "enabled":
    // null would quietly become true. The name is not listed because it is no optional in
    // GroupFields.
    if (!refuse_null_keys(j,
                          {{"group_type", "a string"},
                           {"workdays", "a sequence"},
                           {"department_ids", "a sequence"},
                           {"user_ids", "a sequence"},
                           {"device_ids", "a sequence"},
                           {"allow_web_punch", "a boolean"},
                           {"allow_mobile_punch", "a boolean"},
                           {"allow_field_punch", "a boolean"},
                           {"require_signback", "a boolean"},
                           {"absent_review_mode", "a string"},
                           {"skip_holidays", "a boolean"},
                           {"timezone", "a string"},
                           {"enabled", "a boolean"}},
                          err))
        return false;
    GroupFields f;
    if (!json_decode::decode_record(j, f, err)) return false;
    // A default-constructed GroupInput supplies the fallbacks, so they are written once, in the
    // struct. An absent workdays becomes {1, 2, 3, 4, 5}, while a sent [] stays empty.
    GroupInput d;
    out.name = std::move(f.name);
    out.group_type = f.group_type.value_or(d.group_type);
    out.default_shift_id = f.default_shift_id;
    out.workdays = f.workdays.value_or(d.workdays);
    out.department_ids = f.department_ids.value_or(d.department_ids);
    out.user_ids = f.user_ids.value_or(d.user_ids);
    out.device_ids = f.device_ids.value_or(d.device_ids);
    out.allow_web_punch = f.allow_web_punch.value_or(d.allow_web_punch);
    out.allow_mobile_punch = f.allow_mobile_punch.value_or(d.allow_mobile_punch);
    out.allow_field_punch = f.allow_field_punch.value_or(d.allow_field_punch);
    out.require_signback = f.require_signback.value_or(d.require_signback);
    out.signback_mode = std::move(f.signback_mode);
    // This field and the time zone have empty member initialisers, so their defaults come from
    // functions rather than from d.
    out.absent_review_mode = f.absent_review_mode.value_or(default_auto());
    out.skip_holidays = f.skip_holidays.value_or(d.skip_holidays);
    out.timezone = f.timezone.value_or(default_group_timezone());
    out.geo_locations = f.geo_locations.value_or(Json(nullptr));
    out.enabled = f.enabled.value_or(d.enabled);
    return true;
}

GroupValues normalize_group_input(const GroupInput& in) {
    GroupValues g;
    // Trimming here lets the callers' empty test also refuse a name made only of blanks.
    g.name = text::trimmed(in.name);
    g.group_type = stored_group_type(in.group_type);
    g.default_shift_id = in.default_shift_id;
    g.workdays = in.workdays;
    g.department_ids = in.department_ids;
    g.user_ids = in.user_ids;
    g.device_ids = in.device_ids;
    g.allow_web_punch = in.allow_web_punch;
    g.allow_mobile_punch = in.allow_mobile_punch;
    g.allow_field_punch = in.allow_field_punch;
    // The word outranks the flag: "monthly" with false is stored as (true, "monthly"), and "off"
    // with true as (false, "off").
    g.signback = signback_pair(in.signback_mode, in.require_signback);
    g.absent_review_mode = normalize_absent_review_mode(in.absent_review_mode);
    g.skip_holidays = in.skip_holidays;
    g.timezone = text::trimmed(in.timezone);
    // An object, a number or null is stored as "[]", so the column receives array text whatever
    // was sent.
    g.geo_locations_json = in.geo_locations.is_array() ? dump_json(in.geo_locations) : std::string("[]");
    g.enabled = in.enabled;
    return g;
}

// The initialisers follow the member order of GroupRuleValues. Neighbours share types (two flags,
// two strings), so a swap would compile and record wrong revisions.
GroupRuleValues GroupValues::rule_values() const {
    return GroupRuleValues{default_shift_id,         workdays, skip_holidays, signback.require_signback,
                           signback.signback_mode, absent_review_mode};
}

}  // namespace tessaro::ta
