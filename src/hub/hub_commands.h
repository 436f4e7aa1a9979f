#pragma once
// The online-service commands of the front end.
#include <string>

#include "base/command.h"
#include "base/json.h"
#include "hub/hub.h"

// {method, path, query?, body?} → HubReply. Waits for the service in the calling thread, so
// it runs on the blocking pool, never on a task worker.
json hub_request(Hub& hub, const Call& c);

// {reload?} → {configured, apiUrl, baseUrl, appSlug}. A reload builds the settings again and
// forgets the cached token.
json hub_status(Hub& hub, const Call& c);

// {} → {hostname, user, platform, arch}: the facts the front end derives its device id from.
// Waits for the "hostname" program. Never fails.
json hub_device_seed(const Call& c);
