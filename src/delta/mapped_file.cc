/*
 * Wraps a file mapped whole into memory, read-only or writable. Each opener sets file_ and size_,
 * and through Map the mapping and the view. The destructor releases whichever of the three were
 * made, view first, so an open that failed halfway still frees what it got.
 */
#include "delta/mapped_file.h"

MappedFile::~MappedFile() {
  if (view_ != nullptr) UnmapViewOfFile(view_);
  if (mapping_ != nullptr) CloseHandle(mapping_);
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

bool MappedFile::OpenToRead(const char* path) {
  file_ = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0;
  DWORD low = GetFileSize(file_, &high);
  uint64_t size = (static_cast<uint64_t>(high) << 32) | low;
  // INVALID_FILE_SIZE can also be the true low half of a size, so only a set last error marks
  // failure.
  if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return false;
  if (size > SIZE_MAX) return false;
  size_ = static_cast<size_t>(size);
  // An empty file is not mapped, since a mapping of zero bytes cannot be created; view_ stays
  // null.
  return size_ == 0 || Map(PAGE_READONLY, FILE_MAP_READ);
}

bool MappedFile::CreateToWrite(const char* path, uint64_t size) {
  if (size > SIZE_MAX) return false;
  // CREATE_NEW fails on an existing file, so any old one is deleted first; moving the end to size
  // gives the mapping its length.
  DeleteFileA(path);
  file_ = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER end;
  end.QuadPart = static_cast<long long>(size);
  if (!SetFilePointerEx(file_, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file_)) return false;
  size_ = static_cast<size_t>(size);
  return size_ == 0 || Map(PAGE_READWRITE, FILE_MAP_WRITE);
}

bool MappedFile::Flush() { return view_ == nullptr || FlushViewOfFile(view_, 0); }

bool MappedFile::Map(DWORD protect, DWORD access) {
  mapping_ = CreateFileMappingA(file_, nullptr, protect, 0, 0, nullptr);
  if (mapping_ == nullptr) return false;
  view_ = static_cast<uint8_t*>(MapViewOfFile(mapping_, access, 0, 0, 0));
  return view_ != nullptr;
}
