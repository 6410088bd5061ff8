// Work on several threads whose results are taken in order: a file's fetch
// or copy or a segment's encoding runs on whichever thread is free, while
// the calling thread takes each result in the items' order (a line of
// progress, a move into place, a frame written), so that what it does is
// the same whatever thread did what.
#ifndef ORVANEL_BASE_IN_ORDER_H_
#define ORVANEL_BASE_IN_ORDER_H_

#include <cstddef>
#include <functional>

// Runs work(i, thread) for each i below count on up to threads threads
// (thread: which of them, below threads), and calls take(i) on the calling
// thread for each i in order, as soon as work(i) has ended. A thread takes
// item i only while i < the items taken + ahead, so that at most ahead
// results wait to be taken. take returning false stops the work: no item
// is started after it, and take is called no more. Returns when every
// thread has ended.
void InOrderOnThreads(size_t count, size_t threads, size_t ahead,
                      const std::function<void(size_t i, size_t thread)>& work,
                      const std::function<bool(size_t i)>& take);

// The threads the publisher's and the console's work uses: the cores, at
// most most.
size_t CoresUpTo(size_t most);

#endif  // ORVANEL_BASE_IN_ORDER_H_
