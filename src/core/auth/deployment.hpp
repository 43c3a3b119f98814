#pragma once
// How this installation is deployed, read from the environment at every call: single-organisation
// mode, the host names that are dedicated login entries of an organisation, and the public title.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaro::auth {

inline constexpr std::string_view kDefaultPublicTitle = "砺衡考勤管理系统";

struct DeploymentSettings {
    std::vector<std::pair<std::string, std::string>> org_domains;  // normalised host, lower-case org code
    std::string public_title;
    std::optional<std::int32_t> single_org;
};

DeploymentSettings load_deployment_settings();

}  // namespace tessaro::auth
