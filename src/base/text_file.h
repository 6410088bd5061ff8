// Reading a whole file: a configuration text file (System.ini, patch.ini)
// in text mode, or any file's bytes.
#ifndef ORVANEL_BASE_TEXT_FILE_H_
#define ORVANEL_BASE_TEXT_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

enum class TextFileResult {
  kRead,         // text holds the file's text and a terminating NUL
  kCannotOpen,   // missing, a folder, or not readable
  kTooLarge,     // larger than the limit: nothing read
};

// Reads the file in text mode (CR LF arrives as LF) into a zero-filled buffer
// one byte longer than the file. Where the size cannot be learned, the file
// is read to its end, up to the limit.
TextFileResult ReadTextFile(const char* path, unsigned long limit, std::vector<char>* text);

// The whole of a file of at most limit bytes, as it is on disk; false when
// it cannot be read or is longer.
bool ReadWholeFile(const char* path, uint64_t limit, std::string* bytes);

#endif  // ORVANEL_BASE_TEXT_FILE_H_
