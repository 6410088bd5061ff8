#include "update/base_url.h"

const char kUpdateBaseUrl[] = ORVANEL_UPDATE_BASE_URL;
const char kUpdatePublicKeys[] = ORVANEL_UPDATE_PUBLIC_KEYS;
const int kUpdateRetries = ORVANEL_UPDATE_RETRIES;
