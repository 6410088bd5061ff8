// What every family of the Linux layer shares: one backend installed at a
// time, the default where none is. A family's interface derives from
// Backend<Interface> and declares its own static Default(); the free Win32
// functions call Current(). Installation is atomic, so a test may install
// a backend while a worker thread of an earlier test still ends.
#ifndef ORVANEL_PLATFORM_LINUX_BACKEND_H_
#define ORVANEL_PLATFORM_LINUX_BACKEND_H_

#include <atomic>

namespace platform {

template <class Api>
class Backend {
 public:
  // The installed backend, or the family's default.
  static Api* Current() {
    Api* api = Installed().load(std::memory_order_acquire);
    return api != nullptr ? api : Api::Default();
  }
  // Installs api (nullptr: the default) and returns the previous one.
  static Api* Install(Api* api) {
    Api* previous = Installed().exchange(api, std::memory_order_acq_rel);
    return previous != nullptr ? previous : Api::Default();
  }

 private:
  static std::atomic<Api*>& Installed() {
    static std::atomic<Api*> installed{nullptr};
    return installed;
  }
};

}  // namespace platform

#endif  // ORVANEL_PLATFORM_LINUX_BACKEND_H_
