// HTTPS transfers of every thread on one libcurl multi handle, run by a
// thread of its own: a server that speaks HTTP/2 carries them as streams of
// one connection; one that does not gets connections of HTTP/1.1 from the
// same pool, as many as are asked for at once.
//
// libcurl multiplexes only the transfers of one multi handle, and a multi
// handle is used by one thread at a time: each caller hands its easy handle
// over and waits. Its callbacks then run on the streams' thread, one at a
// time; a callback that holds its transfer (the player's rate cap) holds
// them all, which a cap over every transfer of the update allows.
#ifndef ORVANEL_PLATFORM_LINUX_CURL_STREAMS_H_
#define ORVANEL_PLATFORM_LINUX_CURL_STREAMS_H_

#include <curl/curl.h>

namespace platform {

// Performs easy's transfer as curl_easy_perform does, as a stream of the
// shared connections. easy's CURLOPT_PRIVATE is taken.
CURLcode PerformAsStream(CURL* easy);

}  // namespace platform

#endif  // ORVANEL_PLATFORM_LINUX_CURL_STREAMS_H_
