// The plug-in section of the application configuration: the deep-link scheme and the
// updater's endpoint and public key. The update host and the key are deployment values, set
// when the program is built (TAVLIN_UPDATER_ENDPOINT, TAVLIN_UPDATER_PUBKEY).
#pragma once

#include <string>
#include <vector>

#include "lib/json.h"

namespace tavlin::manifest {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // the update manifest's address (HTTPS)
  std::string pubkey;                  // Base64 of a minisign public-key file
};

struct DeepLinkSettings {
  std::vector<std::string> desktop_schemes;  // {"tavlin"}
};

inline constexpr const char* kUpdateManifestPath = "/tavlin/stable/latest.json";

UpdaterSettings updater_settings();
DeepLinkSettings deep_link_settings();

// The section as the configuration record holds it: {"deep-link": ..., "updater": ...}.
Json plugin_section();

}  // namespace tavlin::manifest
