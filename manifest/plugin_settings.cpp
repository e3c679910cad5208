/*
 * Supplies the updater and deep-link settings as typed records and builds the JSON section from
 * those same functions, so the two forms cannot drift apart; compilation stops if either updater
 * macro is undefined.
 */
#include "manifest/plugin_settings.h"

#ifndef TAVLIN_UPDATER_ENDPOINT
#error "TAVLIN_UPDATER_ENDPOINT must be set by the build"
#endif
#ifndef TAVLIN_UPDATER_PUBKEY
#error "TAVLIN_UPDATER_PUBKEY must be set by the build"
#endif

namespace tavlin::manifest {

UpdaterSettings updater_settings() { return UpdaterSettings{{TAVLIN_UPDATER_ENDPOINT}, TAVLIN_UPDATER_PUBKEY}; }

DeepLinkSettings deep_link_settings() { return DeepLinkSettings{{"tavlin"}}; }

Json plugin_section() {
  auto updater = updater_settings();
  Json section = Json::object();
  section["deep-link"] = Json{{"desktop", Json{{"schemes", deep_link_settings().desktop_schemes}}}};
  section["updater"] = Json{{"endpoints", updater.endpoints}, {"pubkey", updater.pubkey}};
  return section;
}

}  // namespace tavlin::manifest
