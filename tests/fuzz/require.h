// A fuzz target's promise: when it breaks, say which, for the finding's
// report, and stop.
#ifndef ORVANEL_TESTS_FUZZ_REQUIRE_H_
#define ORVANEL_TESTS_FUZZ_REQUIRE_H_

#include <cstdio>
#include <cstdlib>

inline void FuzzFail(const char* file, int line, const char* condition) {
  fprintf(stderr, "%s:%d: %s\n", file, line, condition);
  abort();
}

#define Require(condition) ((condition) ? (void)0 : FuzzFail(__FILE__, __LINE__, #condition))

#endif  // ORVANEL_TESTS_FUZZ_REQUIRE_H_
