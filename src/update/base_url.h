// The update server's base URL, fixed when the launcher is built
// (-DORVANEL_UPDATE_BASE_URL=...). The manifest is at "<base>/patch.ini".
// Mirrors follow it, separated by ';'.
#ifndef ORVANEL_UPDATE_BASE_URL_H_
#define ORVANEL_UPDATE_BASE_URL_H_

extern const char kUpdateBaseUrl[];
// The publisher's minisign public keys, ';'-separated, fixed with the base
// URL (-DORVANEL_UPDATE_PUBLIC_KEYS=...); empty: updates are not signed.
extern const char kUpdatePublicKeys[];
// How often a transient failure of a transfer is retried on each mirror
// (-DORVANEL_UPDATE_RETRIES=...); 0: never, as the plain walk.
extern const int kUpdateRetries;

#endif  // ORVANEL_UPDATE_BASE_URL_H_
