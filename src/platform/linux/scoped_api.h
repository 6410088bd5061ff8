// Installs a backend of any family of the Linux layer for one scope, and
// puts the previous one back at its end.
#ifndef ORVANEL_PLATFORM_LINUX_SCOPED_API_H_
#define ORVANEL_PLATFORM_LINUX_SCOPED_API_H_

namespace platform {

template <class Api>
class ScopedApi {
 public:
  explicit ScopedApi(Api* api) : previous_(Api::Install(api)) {}
  ~ScopedApi() { Api::Install(previous_); }
  ScopedApi(const ScopedApi&) = delete;
  ScopedApi& operator=(const ScopedApi&) = delete;

 private:
  Api* previous_;
};

}  // namespace platform

#endif  // ORVANEL_PLATFORM_LINUX_SCOPED_API_H_
