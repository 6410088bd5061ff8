// Text for the layer's own drawing (the Direct3D font, message boxes): the
// font file for a face, and the system's 8-bit Windows text as UTF-8 for
// SDL_ttf.
#ifndef ORVANEL_PLATFORM_LINUX_TEXT_H_
#define ORVANEL_PLATFORM_LINUX_TEXT_H_

#include <cstddef>
#include <string>

namespace platform {

// The font file fontconfig offers for a face name: the face itself where it
// is installed, else its closest sans match (Tahoma becomes a face such as
// DejaVu Sans). Empty when fontconfig offers nothing.
std::string MatchFont(const char* face);

// Windows-1252, the code page of a Western Windows and of DEFAULT_CHARSET
// there, as UTF-8: 0x80 to 0x9F are its typographic marks (0x80 is the euro
// sign), not C1 controls; the five bytes it leaves undefined keep their
// Latin-1 code points, as Windows' own conversion does.
std::string Windows1252ToUtf8(const char* text, size_t length);

}  // namespace platform

#endif  // ORVANEL_PLATFORM_LINUX_TEXT_H_
