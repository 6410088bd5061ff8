/*
 * Fetches a list and then its signature, and reports whether signedBy accepts the pair. The first
 * pass asks for the list from its kept copy's last line on and for the signature only if it
 * changed. A second pass, with both asked for whole, is made only when the check fails and part of
 * what came rested on a kept copy. A failed transfer ends the loop at once as kFailed, with that
 * transfer's failure line.
 */
#include "transfer/signed_lists.h"

SignedFetch FetchSignedList(const RetryPolicy& policy, const std::string& name,
                            const std::string& signatureName, uint64_t limit,
                            uint64_t signatureLimit, const std::string& query, CCallback* callback,
                            const std::function<void(const std::string&)>& note,
                            const std::function<bool(const std::string& text,
                                                     const std::string& signature)>& signedBy,
                            std::string* text, std::string* failure) {
  SignedFetch outcome = SignedFetch::kFailed;
  for (KeptAsk ask : {KeptAsk::kTail, KeptAsk::kAfresh}) {
    std::string signature;
    const TransferResult listed = FetchWhole(policy, name, query, limit, callback, note, text, ask);
    *failure = listed.failure;
    if (listed.result != S_OK) return SignedFetch::kFailed;
    const TransferResult signed_ =
        FetchWhole(policy, signatureName, query, signatureLimit, callback, note, &signature,
                   ask == KeptAsk::kTail ? KeptAsk::kIfChanged : ask);
    *failure = signed_.failure;
    if (signed_.result != S_OK) return SignedFetch::kFailed;
    outcome = signedBy(*text, signature) ? SignedFetch::kSigned : SignedFetch::kNotSigned;
    // A tail, or a 304 on either file, means a kept copy went into the pair, so a bad signature
    // may come from that copy and is worth one whole fetch; otherwise kNotSigned stands.
    const bool kept = listed.tail || listed.status == 304 || signed_.status == 304;
    if (outcome == SignedFetch::kSigned || !kept) break;
  }
  return outcome;
}
