// The layer's own message box (message_box.cc), which MessageBoxA shows.
#ifndef ORVANEL_PLATFORM_LINUX_MESSAGE_BOX_H_
#define ORVANEL_PLATFORM_LINUX_MESSAGE_BOX_H_

#include <SDL.h>

#include "platform/linux/types.h"

#define MB_OK 0x00
#define MB_ICONERROR 0x10
#define MB_ICONWARNING 0x30
#define MB_ICONINFORMATION 0x40

namespace platform {

// Shows text with the caption and the icon of flags, over owner when there
// is one, and returns once the player dismissed it. Events of other windows
// go to otherEvent meanwhile. False when no box could be shown (no font, no
// window): the caller falls back to something else.
bool ShowMessageBox(SDL_Window* owner, const char* caption, const char* text, UINT flags,
                    void (*otherEvent)(const SDL_Event&));

}  // namespace platform

#endif  // ORVANEL_PLATFORM_LINUX_MESSAGE_BOX_H_
