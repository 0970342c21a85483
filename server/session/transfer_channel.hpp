// What an open data object needs of the portal that moves its bytes, TCP
// streams or a UDP blast alike.
#ifndef TEVRAD_TRANSFER_CHANNEL_HPP
#define TEVRAD_TRANSFER_CHANNEL_HPP

#include <cstdint>
#include <utility>
#include <vector>

namespace tevrad {

class transfer_channel {
  public:
    virtual ~transfer_channel() = default;

    // Waits for the transfer to end. Returns 0 or the first failure; bytes
    // is the count of bytes moved.
    virtual int finish(int64_t& bytes) = 0;

    // Stops what still runs; finish() then returns soon.
    virtual void abort() = 0;

    // After finish() of a put: the stretches written to the file, as
    // (offset, length).
    virtual std::vector<std::pair<int64_t, int64_t>> written_stretches() = 0;
};

} // namespace tevrad

#endif
