/*
 * Reads and writes the lines of patch.deltas. ParseDeltaList splits each LF-ended line into four
 * fields and a path, and checks the fields. It groups the entries by path, and refuses a second
 * offer of the same kind and base for one path. DeltaLine writes the fields in the order ParseLine
 * reads them.
 */
#include "delta/delta_list.h"

#include "trust/file_index.h"

namespace {

// One line without its LF; false when it is out of form.
bool ParseLine(const std::string& row, std::string* path, DeltaEntry* entry) {
  std::vector<std::string> fields;
  size_t start = 0;
  // Only the first four spaces split; the path keeps any spaces after them, so "whole H 10 - a
  // b.ini" gives the path "a b.ini".
  for (int i = 0; i < 4; ++i) {
    size_t space = row.find(' ', start);
    if (space == std::string::npos) return false;
    fields.push_back(row.substr(start, space - start));
    start = space + 1;
  }
  *path = row.substr(start);
  entry->patch = fields[0] == "patch";
  if (!entry->patch && fields[0] != "whole") return false;
  if (!ParseHexDigest(fields[1], &entry->blob) || !ParseDecimalSize(fields[2], &entry->size)) {
    return false;
  }
  if (entry->patch ? !ParseHexDigest(fields[3], &entry->base) : fields[3] != "-") return false;
  return IsIndexPath(*path) && path->find('\r') == std::string::npos;
}

// Two compressed copies always clash; two patches clash only when their bases are equal.
bool SameOffer(const DeltaEntry& a, const DeltaEntry& b) {
  return a.patch == b.patch && (!a.patch || a.base == b.base);
}

}  // namespace

bool ParseDeltaList(const std::string& text, DeltaList* list, int* badLine) {
  list->clear();
  size_t start = 0;
  // badLine is advanced as each line is taken, so on a false return it holds the 1-based line that
  // failed.
  for (*badLine = 1; start < text.size(); ++*badLine) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) return false;  // every line ends in LF
    std::string path;
    DeltaEntry entry;
    if (!ParseLine(text.substr(start, end - start), &path, &entry)) return false;
    std::vector<DeltaEntry>& offers = (*list)[path];
    for (const DeltaEntry& offer : offers) {
      if (SameOffer(offer, entry)) return false;
    }
    offers.push_back(entry);
    start = end + 1;
  }
  *badLine = 0;
  return true;
}

std::string DeltaLine(const std::string& path, const DeltaEntry& entry) {
  return std::string(entry.patch ? "patch " : "whole ") + HexOf(entry.blob) + " " +
         std::to_string(entry.size) + " " + (entry.patch ? HexOf(entry.base) : "-") + " " + path +
         "\n";
}

std::string BlobPathOf(const Sha256Digest& blob) { return "blobs/" + HexOf(blob) + ".zst"; }
