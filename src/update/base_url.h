// The update server's base URL, fixed when the launcher is built
// (-DORVANEL_UPDATE_BASE_URL=...). The manifest is at "<base>/patch.ini".
#ifndef ORVANEL_UPDATE_BASE_URL_H_
#define ORVANEL_UPDATE_BASE_URL_H_

extern const char kUpdateBaseUrl[];
// The publisher's minisign public keys, ';'-separated, fixed with the base
// URL (-DORVANEL_UPDATE_PUBLIC_KEYS=...); empty: updates are not signed.
extern const char kUpdatePublicKeys[];

#endif  // ORVANEL_UPDATE_BASE_URL_H_
