// check --url: the server as launchers receive it, through the launcher's
// own transfer (URLDownloadToFileA and its checks).
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "manifest/paths.h"
#include "publish/check_url.h"
#include "publish/signing.h"
#include "transfer/download.h"
#include "delta/delta_list.h"

namespace fs = std::filesystem;

namespace publish {
// Runs three passes over the base URL, each through the fetch lambda: first patch.ini, then every
// file of every version record the tables hold, then every blob in patch.deltas. Each failed
// transfer or mismatch goes to report, and the closing line on out counts only the transfers that
// succeeded.
void CheckOverHttp(const std::string& baseUrl, const Tables& tables, const FileIndex* index,
                   const fs::path& server, std::ostream& out,
                   const std::function<void(const std::string&)>& report) {
  // mkdtemp rewrites the trailing XXXXXX in place, so the template has to be a writable array
  // rather than a pointer to a string literal.
  char scratch[] = "/tmp/orvanel-check-XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    report("no scratch folder for --url");
    return;
  }
  // Every download lands on this one name and is deleted after its comparison, so the fetches have
  // to run one after another.
  const std::string part = std::string(scratch) + "/file";
  std::atomic<bool> stopping{false};
  // The callback holds the address of stopping, which lives on this stack frame and so outlives
  // every Download call made below.
  CCallback callback(&stopping);
  int fetched = 0;
  // Fetches one URL and compares what arrived with its line (in the index,
  // or the list of deltas), or without one with the server's own file.
  auto fetch = [&](const std::string& url, const IndexEntry* line, const char* list,
                   const fs::path& local) {
    TransferResult transfer = Download(url.c_str(), part.c_str(), &callback);
    // A failed transfer is reported and the lambda returns before fetched is incremented, so the
    // count covers only successful transfers.
    if (transfer.result != S_OK) {
      report(url + ": " + transfer.Cause() + "; launchers stop there");
      return;
    }
    ++fetched;
    IndexEntry arrived;
    HashFile(part.c_str(), &arrived);
    std::error_code error;
    if (line != nullptr) {
      // With a line, the size and the SHA-256 must both match. A single wrong byte of the same
      // length still fails on the digest.
      if (line->size != arrived.size || line->sha256 != arrived.sha256) {
        report(url + ": what arrived is not what " + list + " says (" +
               Count(arrived.size, "byte", "bytes") + "): a cache or proxy serves an old copy?");
      }
    } else if (index == nullptr && fs::file_size(local, error) != arrived.size && !error) {
      report(url + ": " + Count(arrived.size, "byte", "bytes") + " arrived, the server's file has " +
             Count(fs::file_size(local, error), "byte", "bytes"));
    }
    DeleteFileA(part.c_str());
  };
  // Returns a pointer into the index map itself, or null when there is no index or it has no line
  // for the path.
  auto lineOf = [index](const std::string& path) -> const IndexEntry* {
    if (index == nullptr) return nullptr;
    auto line = index->find(path);
    return line == index->end() ? nullptr : &line->second;
  };

  // The manifest is looked up under its own name in patch.hashes, just like any other file.
  fetch(baseUrl + "/patch.ini", lineOf("patch.ini"), "patch.hashes", server / "patch.ini");
  for (int v = 0; v < tables.versionCount; ++v) {
    const VersionRecord& record = tables.records[v];
    for (int f = 0; f < record.fileCount; ++f) {
      const FileEntry& entry = record.files[f];
      // IndexPathOf gives both the key into patch.hashes and the path under the server folder,
      // while TailOf gives the part of the URL after the base.
      const std::string path = IndexPathOf(record.version, entry);
      fetch(baseUrl + "/" + TailOf(record.version, entry), lineOf(path), "patch.hashes",
            server / path);
    }
  }
  // The patches and compressed copies, as launchers with keys fetch them.
  std::string text;
  DeltaList deltas;
  int badLine = 0;
  // Deltas are fetched only when an index exists and patch.deltas both reads and parses. A list
  // that fails to parse is skipped without a report.
  if (index != nullptr && ReadBytes(server / kDeltasFile, &text) &&
      ParseDeltaList(text, &deltas, &badLine)) {
    for (const auto& [path, offers] : deltas) {
      for (const DeltaEntry& offer : offers) {
        // The expected line is built from the offer itself, so the blob is compared against the
        // digest and size that patch.deltas names for it.
        const IndexEntry line{offer.blob, offer.size};
        fetch(baseUrl + "/" + BlobPathOf(offer.blob), &line, "patch.deltas",
              server / BlobPathOf(offer.blob));
      }
    }
  }
  std::error_code error;
  // A failure to remove the scratch folder is ignored. It does not affect the result or the
  // summary line.
  fs::remove_all(scratch, error);
  out << baseUrl << ": " << Count(fetched, "file", "files") << " fetched as a launcher would\n";
}

}  // namespace publish
