#include "hub/hub.h"

HubSettings load_hub_config(const std::optional<std::filesystem::path>&) { return HubSettings{}; }
