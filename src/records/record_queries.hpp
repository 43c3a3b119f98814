#pragma once
// The queries of the record directory views, one constant per kind.

#include <string_view>

namespace tessaro::records::queries {

extern const std::string_view kDepartments;
extern const std::string_view kRoles;
extern const std::string_view kUsers;
extern const std::string_view kAreas;
extern const std::string_view kEvents;
extern const std::string_view kApiLogs;
extern const std::string_view kSettings;
extern const std::string_view kUserDepartments;

// The paged users query is assembled around the restriction: head + restriction + tail.
extern const std::string_view kPagedUsersHead;
extern const std::string_view kPagedUsersTail;

}  // namespace tessaro::records::queries
