// What an update has done so far, for whoever shows it: the launcher's
// screen reads the current file's percentage, orvanel-update's progress
// line and summary read the rest. The worker and its read-ahead are the
// only writers; every field is an atomic read whole at any time.
#ifndef ORVANEL_UPDATE_UPDATE_PROGRESS_H_
#define ORVANEL_UPDATE_UPDATE_PROGRESS_H_

#include <atomic>
#include <cstdint>

struct UpdateProgress {
  // The worker's current transfer's percentage (patch.ini's, then the
  // current file's); kept between transfers until the next one reports.
  std::atomic<int32_t> percent{0};
  // The bytes of update files received so far, over every transfer of the
  // read-ahead.
  std::atomic<uint64_t> bytesArrived{0};
  // The files of the read-ahead that a patch made.
  std::atomic<int32_t> filesPatched{0};
  // The files of the read-ahead whose transfer has ended whole, ahead of
  // the walk or not.
  std::atomic<int32_t> filesArrived{0};
  // With a signed index, what the update is expected to move: a file with
  // a patch or compressed copy offered counts at its smallest blob until
  // its transfer ends, then at what it took (0: unknown).
  std::atomic<uint64_t> bytesExpected{0};
};

#endif  // ORVANEL_UPDATE_UPDATE_PROGRESS_H_
