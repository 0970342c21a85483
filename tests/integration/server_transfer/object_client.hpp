// The client end of a portal (plain or encrypted streams), written from the
// wire format so that tests see every header the server sends.
#ifndef TEVRA_TEST_OBJECT_CLIENT_HPP
#define TEVRA_TEST_OBJECT_CLIENT_HPP

#include <cstdint>
#include <string>
#include <vector>

#include <tevra/api_structs.h>

namespace tevra_test {

struct transfer_header {
    int operation = 0;
    int64_t offset = 0;
    int64_t length = 0;
};

struct portal_run {
    std::vector<std::vector<transfer_header>> headers; // per stream, in order received
    std::vector<int> status;                           // per stream: 0 or negative
};

// Moves data through the portal described by out: a put sends the ranges of
// data the headers name, a get fills data (sized by the caller). secret: 64
// bytes to encrypt with, or empty. stop_after: stream 0 closes after that
// many bytes (-1: never). chunk: the plain bytes a put sends per chunk.
portal_run run_portal(const portalOprOut_t& out, bool put, std::string& data,
                      const std::vector<unsigned char>& secret = {}, int64_t stop_after = -1,
                      int64_t chunk = 4 * 1024 * 1024);

// A byte pattern of size bytes that differs between offsets and seeds.
std::string pattern(size_t size, unsigned seed);

} // namespace tevra_test

#endif
