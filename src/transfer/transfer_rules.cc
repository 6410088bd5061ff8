#include "transfer/transfer_rules.h"

namespace {

// Whether text starts with the ASCII scheme, letters in either case.
template <class Char>
bool HasScheme(const Char* text, const char* scheme) {
  for (; *scheme != '\0'; ++text, ++scheme) {
    Char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<Char>(c - 'A' + 'a');
    if (c != static_cast<Char>(*scheme)) return false;
  }
  return true;
}

}  // namespace

bool RedirectAllowed(bool secure, LPCWSTR url) {
  if (url == nullptr) return false;
  if (HasScheme(url, "https://")) return true;
  return !secure && HasScheme(url, "http://");
}

void RedirectRule::Start(const char* url) {
  secure_ = url != nullptr && HasScheme(url, "https://");
  refused_ = false;
}

bool RedirectRule::Follow(LPCWSTR url) {
  if (!RedirectAllowed(secure_, url)) {
    refused_ = true;
    return false;
  }
  secure_ = HasScheme(url, "https://");
  return true;
}

void StallClock::Start(const StallRules& rules) {
  rules_ = rules;
  answered_ = false;
  windowStart_ = std::chrono::steady_clock::now();
  windowBytes_ = 0;
}

void StallClock::Answered(uint64_t bytes) {
  answered_ = true;
  windowStart_ = std::chrono::steady_clock::now();
  windowBytes_ = bytes;
}

bool StallClock::Stalled(uint64_t bytes) {
  const auto now = std::chrono::steady_clock::now();
  const long long elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - windowStart_).count();
  // The headers' time counts from the request, not from the last header
  // line: a server that trickles header lines cannot hold the transfer.
  if (!answered_) return elapsed > static_cast<long long>(rules_.headersMs);
  if (elapsed < static_cast<long long>(rules_.floorWindowMs)) return false;
  uint64_t floor = static_cast<uint64_t>(rules_.floorBytesPerSecond) * rules_.floorWindowMs / 1000;
  bool slow = bytes - windowBytes_ < floor;
  windowStart_ = now;
  windowBytes_ = bytes;
  return slow;
}
