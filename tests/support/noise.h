// Bytes that do not compress, the same for the same seed: a file's content
// whose patches and copies cost only what changed.
#ifndef ORVANEL_TESTS_SUPPORT_NOISE_H_
#define ORVANEL_TESTS_SUPPORT_NOISE_H_

#include <cstdint>
#include <random>
#include <string>

inline std::string Noise(size_t size, unsigned seed) {
  std::mt19937 noise(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(noise());
  return bytes;
}

inline const uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

#endif  // ORVANEL_TESTS_SUPPORT_NOISE_H_
