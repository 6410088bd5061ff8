// The signed lists every start reads (the index patch.hashes, patch.deltas)
// with their signatures: each list asked for from its kept copy's last
// line on and its signature if it changed; when what came makes no good
// signature and part of it was a kept copy, both asked for again whole,
// once. A tail after a rewritten end (a retract) makes a wrong list, and
// nginx calls a signature unchanged when a new one has its size and second.
#ifndef ORVANEL_TRANSFER_SIGNED_LISTS_H_
#define ORVANEL_TRANSFER_SIGNED_LISTS_H_

#include <cstdint>
#include <functional>
#include <string>

#include "transfer/retry.h"

enum class SignedFetch { kFailed, kNotSigned, kSigned };

// base/name (bounded at limit) and base/signatureName (at signatureLimit),
// query after each name ("" or "?...", which no cache answers: then
// nothing kept is asked against). signedBy tells whether a list and a
// signature make a good one. text: the list as it came; failure: why a
// transfer failed, when one did. note hears the lines of retries.
SignedFetch FetchSignedList(const RetryPolicy& policy, const std::string& name,
                            const std::string& signatureName, uint64_t limit,
                            uint64_t signatureLimit, const std::string& query, CCallback* callback,
                            const std::function<void(const std::string&)>& note,
                            const std::function<bool(const std::string& text,
                                                     const std::string& signature)>& signedBy,
                            std::string* text, std::string* failure);

#endif  // ORVANEL_TRANSFER_SIGNED_LISTS_H_
