#include "delta/fetch.h"

#include <algorithm>
#include <ctime>

#include "delta/blob_pieces.h"
#include "delta/segmented_decode.h"
#include "delta/stream_decode.h"
#include "delta/zstd_file.h"
#include "base/local_path.h"
#include "transfer/resume.h"
#include "transfer/resume_record.h"
#include "transfer/signed_lists.h"
#include "transfer/temporaries.h"
#include "trust/file_index.h"
#include "trust/minisign.h"

const char kDeltasName[] = "patch.deltas";
const char kDeltasSignatureName[] = "patch.deltas.minisig";

namespace {

// The list of a long history is well under this; a server that sends more
// is not to be read.
const uint64_t kMaxDeltaListSize = 64u << 20;

// Whether the blob at blobPath is the one offered, whole.
bool BlobArrived(const std::string& blobPath, const DeltaEntry& offer) {
  IndexEntry arrived;
  return HashFile(blobPath.c_str(), &arrived) && arrived.size == offer.size &&
         arrived.sha256 == offer.blob;
}

// How a patch in segments is decoded: from kept bytes on, under hooks.
using SegmentDecode =
    std::function<bool(uint64_t kept, const SegmentHooks& hooks, std::string* why)>;

// A patch in segments goes on from the segments an earlier start decoded
// (its record names the blob), and records each segment it adds; a close
// ends it between two segments, with the temporary and the record kept.
bool DecodeSegmentedOffer(CCallback* callback, const DeltaEntry& offer,
                          const std::string& partPath, uint64_t fileSize,
                          const SegmentDecode& decode, bool* stopped, std::string* why) {
  ResumeRecord record;
  uint64_t kept = 0;
  if (ReadRecord(partPath.c_str(), &record) && record.tail == BlobPathOf(offer.blob) &&
      record.total == fileSize) {
    kept = record.kept;
  }
  record.tail = BlobPathOf(offer.blob);
  record.validator = "decoded";
  record.total = fileSize;
  SegmentHooks hooks;
  hooks.stop = [callback, stopped] { return *stopped = callback->Closing(); };
  hooks.decoded = [&](uint64_t decoded) {
    record.kept = decoded;
    if (decoded < fileSize) WriteRecord(partPath.c_str(), record);
  };
  const bool decoded = decode(kept, hooks, why);
  *stopped = !decoded && callback->Closing();
  return decoded;
}

// A large patch asked for by its first piece: when it is one in segments,
// decoded from its pieces as they arrive. kWhole: it comes whole.
enum class Pieced { kDecoded, kWhole, kStopped, kFailed };
Pieced DecodeFromPieces(const RetryPolicy& policy, CCallback* callback, const DeltaEntry& offer,
                        const std::string& localPath, const std::string& partPath,
                        uint64_t fileSize, const std::function<void(const std::string&)>& note) {
  BlobPieces pieces(policy, callback, offer, note);
  SegmentedPatch patch;
  std::string why;
  switch (pieces.ReadHeader(SizeOf(localPath.c_str()), &patch, &why)) {
    case BlobPieces::kRead:
      break;
    case BlobPieces::kNotSegmented:
      return Pieced::kWhole;
    case BlobPieces::kFailed:
      return callback->Closing() ? Pieced::kStopped : Pieced::kFailed;
  }
  FrameSource frames = [&pieces](const SegmentEntry& entry, std::string* frame,
                                 std::string* whyNot) {
    return pieces.Read(entry.frameOffset, entry.frameSize, frame, whyNot);
  };
  bool stopped = false;
  const bool decoded = DecodeSegmentedOffer(
      callback, offer, partPath, fileSize,
      [&](uint64_t kept, const SegmentHooks& hooks, std::string* whyNot) {
        return DecodeSegmentedWith(patch, localPath.c_str(), partPath.c_str(), fileSize, kept,
                                   hooks, frames, whyNot);
      },
      &stopped, &why);
  return decoded ? Pieced::kDecoded : stopped ? Pieced::kStopped : Pieced::kFailed;
}

// Where a copy's decode stands: its record says how much of the file the
// temporary holds ("kept") and, as its validator, where in the blob the
// next frame starts ("copied OFFSET").
bool CopiedFrom(const ResumeRecord& record, const DeltaEntry& offer, uint64_t fileSize,
                uint64_t* from) {
  const std::string prefix = "copied ";
  return record.tail == BlobPathOf(offer.blob) && record.total == fileSize &&
         record.validator.compare(0, prefix.size(), prefix) == 0 &&
         ParseDecimalSize(record.validator.substr(prefix.size()), from) && *from < offer.size;
}

// A large compressed copy decoded as its pieces arrive, never whole on the
// disk. At each frame's end the temporary is flushed and its record says
// how far it got, so that a close (or a kill) goes on from there.
Pieced DecodeCopyFromPieces(const RetryPolicy& policy, CCallback* callback,
                            const DeltaEntry& offer, const std::string& partPath,
                            uint64_t fileSize,
                            const std::function<void(const std::string&)>& note) {
  ResumeRecord record;
  uint64_t from = 0;
  if (!ReadRecord(partPath.c_str(), &record) || !CopiedFrom(record, offer, fileSize, &from) ||
      SizeOf(partPath.c_str()) < record.kept) {
    from = record.kept = 0;
  }
  HANDLE file = CreateFileA(partPath.c_str(), GENERIC_WRITE, 0, nullptr,
                            from > 0 ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER at;
  at.QuadPart = static_cast<long long>(record.kept);
  if (file == INVALID_HANDLE_VALUE) return Pieced::kFailed;
  if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
    CloseHandle(file);
    return Pieced::kFailed;
  }
  BlobPieces pieces(policy, callback, offer, note);
  StreamDecoder decoder(file, partPath, record.kept, fileSize);
  record.tail = BlobPathOf(offer.blob);
  record.total = fileSize;
  Pieced outcome = Pieced::kDecoded;
  std::string piece, why;
  for (uint64_t next = from; next < offer.size && outcome == Pieced::kDecoded;) {
    const uint64_t size = std::min(kCopyPieceBytes, offer.size - next);
    if (callback->Closing()) {
      outcome = Pieced::kStopped;
    } else if (!pieces.Read(next, size, &piece, &why)) {
      outcome = callback->Closing()                            ? Pieced::kStopped
                : next == 0 && pieces.refusedRanges() ? Pieced::kWhole
                                                               : Pieced::kFailed;
    } else if (!decoder.Feed(piece, [&](size_t read) {
                 record.kept = decoder.written();
                 record.validator = "copied " + std::to_string(next + read);
                 if (record.kept > 0 && record.kept < fileSize && FlushFileBuffers(file)) {
                   WriteRecord(partPath.c_str(), record);
                 }
               }, &why)) {
      outcome = Pieced::kFailed;
    }
    next += size;
  }
  const bool closed = CloseHandle(file) != FALSE;
  if (outcome == Pieced::kDecoded && (!closed || !decoder.AtFrameEnd() || decoder.written() != fileSize)) {
    outcome = Pieced::kFailed;
  }
  return outcome;
}

// Fetches one blob (unless an earlier start left it whole) and decodes it
// into partPath; false, with neither file left, on any failure, and with
// the temporary and its record left for the next start when a close
// stopped a patch in segments. A large patch in segments comes in pieces.
bool TryOffer(const RetryPolicy& policy, CCallback* callback, const DeltaEntry& offer,
              const std::string& localPath, const std::string& partPath, uint64_t fileSize,
              const std::function<void(const std::string&)>& note) {
  const std::string blobPath = BlobPartPathOf(localPath, offer.blob);
  CreateDirectoryA(kBlobFolder, nullptr);  // temp\ holds the manifest already
  bool ok = BlobArrived(blobPath, offer);
  if (!ok && offer.size > kPiecedBlobBytes) {
    const Pieced pieced =
        offer.patch ? DecodeFromPieces(policy, callback, offer, localPath, partPath, fileSize, note)
                    : DecodeCopyFromPieces(policy, callback, offer, partPath, fileSize, note);
    if (pieced == Pieced::kStopped) return false;
    if (pieced != Pieced::kWhole) {
      ForgetResume(partPath.c_str());
      if (pieced == Pieced::kFailed) DeleteFileA(partPath.c_str());
      return pieced == Pieced::kDecoded;
    }
  }
  if (!ok) {
    TransferResult outcome = DownloadWithRetries(policy, BlobPathOf(offer.blob), blobPath.c_str(),
                                                  callback, note, offer.size, offer.size);
    ok = outcome.result == S_OK && BlobArrived(blobPath, offer);
  }
  std::string why;
  bool stopped = false;
  if (ok && offer.patch && IsSegmentedPatch(blobPath.c_str())) {
    ok = DecodeSegmentedOffer(
        callback, offer, partPath, fileSize,
        [&](uint64_t kept, const SegmentHooks& hooks, std::string* whyNot) {
          return DecodeSegmented(blobPath.c_str(), localPath.c_str(), partPath.c_str(), fileSize,
                                 kept, hooks, whyNot);
        },
        &stopped, &why);
    if (stopped) return false;
  } else if (ok) {
    ok = offer.patch ? DecodePatch(blobPath.c_str(), localPath.c_str(), partPath.c_str(), fileSize,
                                   &why)
                     : DecodeFile(blobPath.c_str(), partPath.c_str(), fileSize, &why);
  }
  ForgetResume(blobPath.c_str());
  DeleteFileA(blobPath.c_str());
  ForgetResume(partPath.c_str());
  if (!ok) DeleteFileA(partPath.c_str());
  return ok;
}

}  // namespace

DeltaList FetchDeltaList(const RetryPolicy& policy, const char* keys, CCallback* callback) {
  std::vector<MinisignPublicKey> trusted;
  std::string text, failure;
  DeltaList list;
  int badLine = 0;
  // Never a failure: a server without a list, or with one that is not the
  // publisher's, is updated from its whole files. The list grows at its
  // end, as the index does.
  if (!ParsePublicKeys(keys, &trusted) || trusted.empty()) return list;
  const SignedFetch fetched = FetchSignedList(
      policy, kDeltasName, kDeltasSignatureName, kMaxDeltaListSize, kMaxSignatureSize, "",
      callback, [](const std::string&) {},
      [&trusted](const std::string& listed, const std::string& signature) {
        return CheckSignature(trusted, listed, signature, std::time(nullptr)) ==
               SignatureCheck::kGood;
      },
      &text, &failure);
  if (fetched != SignedFetch::kSigned || !ParseDeltaList(text, &list, &badLine)) list.clear();
  return list;
}

std::string BlobPartPathOf(const std::string& localPath, const Sha256Digest& blob) {
  const std::string name = HexOf(Sha256Of(PathKey(localPath) + "\n" + HexOf(blob)));
  return PartPathOf(std::string(kBlobFolder) + "\\" + name);
}

bool FetchThroughOffers(const RetryPolicy& policy, CCallback* callback,
                        const std::vector<DeltaEntry>& offers, const std::string& localPath,
                        const std::string& partPath, uint64_t fileSize,
                        const std::function<void(const std::string&)>& note, bool* patched) {
  *patched = false;
  // The installed file is read for its SHA-256 only when a patch could use it.
  bool anyPatch = false;
  for (const DeltaEntry& offer : offers) anyPatch = anyPatch || offer.patch;
  IndexEntry installed;
  bool haveInstalled = anyPatch && HashFile(localPath.c_str(), &installed);
  // A patch for the installed file first, then the compressed copy.
  for (int pass = 0; pass < 2; ++pass) {
    for (const DeltaEntry& offer : offers) {
      bool applies = pass == 0 ? offer.patch && haveInstalled && offer.base == installed.sha256
                               : !offer.patch;
      if (!applies || callback->Closing()) continue;
      if (TryOffer(policy, callback, offer, localPath, partPath, fileSize, note)) {
        *patched = offer.patch;
        return true;
      }
    }
  }
  return false;
}
