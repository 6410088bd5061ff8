/*
 * Finds a font file for a face through fontconfig, and turns Windows-1252 bytes into UTF-8: bytes
 * 0x80 to 0x9F go through a 32-entry table, every other byte stands as its own code point, and
 * AppendUtf8 encodes each code point.
 */
#include "platform/linux/text.h"

#include <fontconfig/fontconfig.h>

#include <cstdint>

namespace platform {
namespace {

// Code points of 0x80 to 0x9F in Windows-1252.
const uint16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// Only one to three bytes are needed, because every code point passed in fits 16 bits; for example
// 0xE9 becomes 0xC3 0xA9.
void AppendUtf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string MatchFont(const char* face) {
  std::string path;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return path;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(face));
  // Appended after the parsed face, sans-serif is only the fallback family.
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  // Substitution has to come before FcFontMatch so that the pattern carries the defaults.
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcChar8* file = nullptr;
  if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    // The string is copied here because file points into match, which is destroyed below.
    path = reinterpret_cast<const char*>(file);
  }
  if (match != nullptr) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  return path;
}

std::string Windows1252ToUtf8(const char* text, size_t length) {
  std::string out;
  // Each input byte yields at least one output byte.
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    AppendUtf8(c >= 0x80 && c <= 0x9F ? kHighControls[c - 0x80] : c, &out);
  }
  return out;
}

}  // namespace platform
