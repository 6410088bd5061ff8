// The COM object model as the layer's interfaces and objects need it: GUIDs,
// IUnknown, the common result codes, and Counted, a reference count for an
// object of one interface.
#ifndef ORVANEL_PLATFORM_LINUX_COM_H_
#define ORVANEL_PLATFORM_LINUX_COM_H_

#include <atomic>

#include <cstring>

#include "platform/linux/types.h"

#define STDMETHODCALLTYPE

typedef wchar_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;

typedef struct _GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef const IID& REFIID;

inline bool IsEqualGUID(const GUID& a, const GUID& b) {
  return memcmp(&a, &b, sizeof(GUID)) == 0;
}
#define IsEqualIID(a, b) IsEqualGUID((a), (b))

#define E_NOTIMPL ((HRESULT)0x80004001)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_ABORT ((HRESULT)0x80004004)
#define E_FAIL ((HRESULT)0x80004005)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)


// COM interfaces: abstract classes without a virtual destructor; an object
// is given up with Release.
struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
typedef IUnknown* LPUNKNOWN;

namespace platform {

// Implements IUnknown for an object of one interface; Release deletes it
// with its last reference.
template <class Interface>
class Counted : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  virtual ~Counted() = default;

 private:
  std::atomic<ULONG> references_{1};  // COM counts from any thread
};

}  // namespace platform

#endif  // ORVANEL_PLATFORM_LINUX_COM_H_
