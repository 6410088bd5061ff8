// A test helper for the Windows build under Wine, which draws its message
// boxes itself, so the tests cannot read them from X:
//   probe.exe box CAPTION SECONDS    waits for a message box with the
//       caption, prints the texts of its controls, one per line, and
//       dismisses it with OK; exits 1 when none appears in time.
//   probe.exe close TITLE SECONDS    posts WM_CLOSE to the top-level window
//       with the title, as a window manager's close button would.
//   probe.exe trust CERT.der 0       adds a certificate authority to the
//       machine's trusted roots (the prefix's), for the HTTPS tests.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

BOOL CALLBACK PrintChild(HWND child, LPARAM) {
  char text[1024];
  if (IsWindowVisible(child) && GetWindowTextA(child, text, sizeof text) > 0) printf("%s\n", text);
  return TRUE;
}

}  // namespace

int Trust(const char* path) {
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return 1;
  static BYTE der[16384];
  DWORD size = static_cast<DWORD>(fread(der, 1, sizeof der, file));
  fclose(file);
  HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                                  CERT_SYSTEM_STORE_LOCAL_MACHINE, "Root");
  if (root == nullptr) return 1;
  BOOL added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der, size,
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(root, 0);
  if (!added) fprintf(stderr, "the certificate was not added (%lu)\n", GetLastError());
  return added ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: probe box|close|trust NAME SECONDS\n");
    return 2;
  }
  if (strcmp(argv[1], "trust") == 0) return Trust(argv[2]);
  bool box = strcmp(argv[1], "box") == 0;
  const char* name = argv[2];
  int seconds = atoi(argv[3]);
  for (int waited = 0; waited < seconds * 10; ++waited) {
    // Message boxes are dialogs, of the class #32770.
    HWND window = FindWindowA(box ? "#32770" : nullptr, name);
    // A box is read once shown: before that, its dialog may still hold the
    // buttons it is about to remove.
    if (window != nullptr && (!box || IsWindowVisible(window))) {
      if (box) {
        EnumChildWindows(window, PrintChild, 0);
        fflush(stdout);
        PostMessageA(window, WM_COMMAND, IDOK, 0);
      } else {
        PostMessageA(window, WM_CLOSE, 0, 0);
      }
      return 0;
    }
    Sleep(100);
  }
  fprintf(stderr, "no window \"%s\" within %d s\n", name, seconds);
  return 1;
}
