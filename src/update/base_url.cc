#include "update/settings.h"

// This executable's values, written by the build.
#include "base_url_values.h"

const char kUpdateBaseUrl[] = ORVANEL_UPDATE_BASE_URL;
const char kUpdatePublicKeys[] = ORVANEL_UPDATE_PUBLIC_KEYS;
const int kUpdateRetries = ORVANEL_UPDATE_RETRIES;
