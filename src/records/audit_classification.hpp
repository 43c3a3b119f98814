#pragma once
// What an audit action is: from the dotted action name alone (`users.create`, `ta.shift.delete`) a
// Chinese label for people, a category and a severity. Known actions come from a fixed catalogue;
// any other name is read as a prefix (before the first dot) and a verb (all after it). Pure and
// total: every text, the empty one included, is classified.

#include <span>
#include <string>
#include <string_view>

namespace tessaro::records {

struct AuditClassification {
    std::string label;
    std::string category;  // booking, attendance, space, device, integration, org, user or system
    std::string severity;  // info, warn or critical
};

struct AuditActionEntry {
    std::string_view action;
    std::string_view label;
    std::string_view category;
    std::string_view severity;
};

AuditClassification classify_audit_action(std::string_view action);

// The four-character label of a category word; "系统运维" for any word the table does not hold.
std::string_view audit_category_label(std::string_view category);

// The catalogue in its fixed order (the audit centre's keyword search walks it in this order).
std::span<const AuditActionEntry> audit_action_catalogue();

}  // namespace tessaro::records
