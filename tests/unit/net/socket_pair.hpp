// A connected pair of local stream sockets for transport tests.
#ifndef TEVRA_TESTS_NET_SOCKET_PAIR_HPP
#define TEVRA_TESTS_NET_SOCKET_PAIR_HPP

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace tevra::test {

// Owns both descriptors. Each is -1 when socketpair failed or after it is closed, so the close
// methods and the destructor can run in any order and more than once.
struct socket_pair {
    int near_end = -1;
    int far_end = -1;

    socket_pair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            near_end = fds[0];
            far_end = fds[1];
        }
    }
    ~socket_pair()
    {
        close_near();
        close_far();
    }
    void close_near()
    {
        if (near_end >= 0) {
            close(near_end);
            near_end = -1;
        }
    }
    void close_far()
    {
        if (far_end >= 0) {
            close(far_end);
            far_end = -1;
        }
    }
    void write_far(const std::string& bytes) const
    {
        // ASSERT_EQ inside this void helper returns only from write_far, not from the calling
        // test.
        ASSERT_EQ(write(far_end, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
};

// The 4-byte network-order prefix of a header of len bytes.
inline std::string length_prefix(uint32_t len)
{
    // The most significant byte comes first: for len 258 the bytes are 0, 0, 1, 2.
    const unsigned char bytes[4] = {static_cast<unsigned char>(len >> 24), static_cast<unsigned char>(len >> 16),
                                    static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)};
    return std::string(reinterpret_cast<const char*>(bytes), 4);
}

} // namespace tevra::test

#endif
