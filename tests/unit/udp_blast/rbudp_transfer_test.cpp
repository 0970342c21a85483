// Whole blasts between the library's sender and receiver over loopback:
// byte-exact files of every shape, loss, several chunks, and the ways either
// end gives up on a peer that breaks the protocol or stays silent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <tevra/error_codes.h>

#include "../transfer/transfer_test_util.hpp"
#include "blast_link.hpp"

namespace {

using tevra::test::blast_link;
using tevra::test::bytes;
using tevra::test::chunk_limit_for_test;
using tevra::test::peer_timeout_for_test;

constexpr int payload = 1024;

// A status that means a blast failed: SYS_UDP_TRANSFER_ERR minus an errno.
bool is_blast_failure(int status)
{
    // The window holds the 1000 codes from SYS_UDP_TRANSFER_ERR down to SYS_UDP_TRANSFER_ERR -
    // 999, so any errno below 1000 taken off the base counts. For example, SYS_UDP_TRANSFER_ERR -
    // EPROTO passes, while 0 or a negative code from another family fails.
    return status <= SYS_UDP_TRANSFER_ERR && status > SYS_UDP_TRANSFER_ERR - 1000;
}

struct blast_result {
    // Both statuses start at 1 rather than 0, so a side whose call never stored a result cannot
    // satisfy the EXPECT_EQ(0, ...) checks.
    int sent = 1;
    int received = 1;
    // This holds what the receiver produced, read back from the output file or gathered from the
    // pipe.
    bytes out;
};

struct blast_options {
    // These percentages are copied into rbudpBase.lossPercent on the matching side; 0 leaves that
    // side without loss.
    int sender_loss = 0;
    int receiver_loss = 0;
    bool pipe_output = false; // the receiver writes to a pipe, not a file
};

// Sends data from a file with sendfileByFd and receives it with
// getfileByFd, each on its own thread.
blast_result blast(const bytes& data, const blast_options& options = {})
{
    tevra::test::temp_dir dir;
    const std::string in_path = dir.file("in");
    const std::string out_path = dir.file("out");
    tevra::test::write_file(in_path, data);
    blast_link link;
    blast_result result;

    // Only one end runs on its own thread, because the two ends talk to each other over the link.
    // The lambda writes result.sent by reference, and that field is read only after
    // sending.join().
    std::thread sending([&] {
        struct QUANTAnet_rbudpSender_c sender {};
        // link.arm is given true for the sender end here and false for the receiver end below.
        link.arm(sender.rbudpBase, true);
        sender.rbudpBase.lossPercent = options.sender_loss;
        result.sent = rbSendfile(&sender, 0, payload, const_cast<char*>(in_path.c_str()));
        sendClose(&sender);
    });
    QUANTAnet_rbudpReceiver_c receiver{};
    link.arm(receiver.rbudpBase, false);
    receiver.rbudpBase.lossPercent = options.receiver_loss;
    if (options.pipe_output) {
        int fds[2];
        EXPECT_EQ(0, pipe2(fds, O_CLOEXEC));
        // The drain thread empties the pipe while getfileByFd writes into it. Without it, a
        // transfer larger than the pipe's buffer would leave the receiver stuck once the pipe
        // filled.
        std::thread draining([&] {
            unsigned char buf[4096];
            ssize_t n = 0;
            while ((n = read(fds[0], buf, sizeof buf)) > 0) {
                result.out.insert(result.out.end(), buf, buf + n);
            }
        });
        result.received = getfileByFd(&receiver, fds[1], payload);
        // Closing the write end is what ends the drain loop, since read returns 0 only when no
        // writer is left; joining before this would hang.
        close(fds[1]);
        draining.join();
        close(fds[0]);
    }
    else {
        result.received = getfile(&receiver, nullptr, const_cast<char*>(out_path.c_str()), payload);
        // The output is read back only after getfile has returned.
        result.out = tevra::test::read_file(out_path);
    }
    recvClose(&receiver);
    // The join comes before returning, so result.sent is set and the thread no longer refers to
    // link, dir or result when they go out of scope.
    sending.join();
    return result;
}

// Every shape of file, with and without loss on either side, into a file
// or a pipe.
TEST(rbudp_blast, files_arrive_byte_exact)
{
    // 8 * 4096 = 32768 bytes, installed through chunk_limit_for_test for as long as small_chunks
    // lives. Then 3 * chunk + 777 = 99081 bytes gives three full chunks and a fourth of 777 bytes.
    constexpr size_t chunk = 8 * 4096;
    const chunk_limit_for_test small_chunks(chunk);
    struct blast_case {
        const char* name;
        size_t size;
        blast_options options;
    };
    // The lossy rows all use 3 * chunk + 5 = 98309 bytes, so lost packets must be made up in every
    // chunk, including a final chunk of 5 bytes.
    const blast_case cases[] = {
        {"empty", 0, {}},
        {"one byte", 1, {}},
        {"one packet", payload, {}},
        {"whole number of packets", 5 * payload, {}},
        {"one byte more", 5 * payload + 1, {}},
        {"exactly one chunk", chunk, {}},
        {"several chunks, the last short", 3 * chunk + 777, {}},
        {"5 % lost on the way out", 3 * chunk + 5, {5, 0, false}},
        {"30 % lost on the way out", 3 * chunk + 5, {30, 0, false}},
        {"5 % lost on the way in", 3 * chunk + 5, {0, 5, false}},
        {"30 % lost on the way in", 3 * chunk + 5, {0, 30, false}},
        {"30 % lost, written to a pipe", 3 * chunk + 5, {0, 30, true}},
    };
    // Each case gets its own seed, so its data differs from the other cases but is the same on
    // every run.
    uint64_t seed = 1;
    for (const blast_case& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes data = tevra::test::random_bytes(c.size, seed++);
        const blast_result r = blast(data, c.options);
        EXPECT_EQ(0, r.sent);
        EXPECT_EQ(0, r.received);
        // The size is printed on a mismatch because the random contents themselves would tell
        // little.
        EXPECT_TRUE(r.out == data) << r.out.size() << " bytes";
    }
}

// Datagrams that did not come from the sender's port never reach the file,
// even those queued before the receiver's socket was connected.
TEST(rbudp_blast, datagrams_from_another_port_are_ignored)
{
    // 4 * payload + 3 = 4099 bytes: four full packets and a 3-byte tail.
    const bytes data = tevra::test::random_bytes(4 * payload + 3, 77);
    // The receiver's socket is connected only by connect_receiver_now below. This leaves a window
    // in which the rogue datagrams are already queued.
    blast_link link(false);
    int rogue_port = 0;
    const int rogue = tevra::test::loopback_udp(rogue_port);
    ASSERT_EQ(0, tevra::test::connect_udp(rogue, link.receiver_port()));
    // Each forged datagram is a 4-byte sequence number in host byte order followed by payload
    // bytes of 'X'. Sequences 0 to 3 are the same numbers the real file's packets use.
    std::vector<char> forged(4 + payload, 'X');
    for (int32_t seq = 0; seq < 4; ++seq) {
        std::memcpy(forged.data(), &seq, 4);
        ASSERT_EQ(static_cast<ssize_t>(forged.size()), send(rogue, forged.data(), forged.size(), 0));
    }
    link.connect_receiver_now();

    int sent = 1;
    std::thread sending([&] {
        struct QUANTAnet_rbudpSender_c sender {};
        link.arm(sender.rbudpBase, true);
        // The receiver first reads the 8-byte size in network order on the control connection.
        // sendBuf sends only the buffer, so the thread writes the size itself beforehand.
        uint64_t wire = rb_htonll(data.size());
        writen(link.sender_control(), reinterpret_cast<char*>(&wire), 8);
        sent = sendBuf(&sender, const_cast<unsigned char*>(data.data()), static_cast<int>(data.size()), 0, payload);
        // Forged datagrams during the transfer as well.
        send(rogue, forged.data(), forged.size(), 0);
        sendClose(&sender);
    });
    tevra::test::temp_dir dir;
    QUANTAnet_rbudpReceiver_c receiver{};
    link.arm(receiver.rbudpBase, false);
    const std::string out_path = dir.file("out");
    // A status of 0 plus the byte-exact comparison below show the forged datagrams neither broke
    // the transfer nor reached the file.
    EXPECT_EQ(0, getfile(&receiver, nullptr, const_cast<char*>(out_path.c_str()), payload));
    sending.join();
    close(rogue);
    EXPECT_EQ(0, sent);
    EXPECT_TRUE(tevra::test::read_file(out_path) == data);
}

// The sender against a scripted receiver: reads each end signal and answers
// as told; counts the end signals it saw.
struct scripted_receiver {
    // With nothing_arrived, every end signal is answered with an all-zero bitmap. With
    // short_bitmap, one byte less is sent and the receiver's end is then hung up. With silence,
    // signals are read but never answered.
    enum class answer { nothing_arrived, short_bitmap, silence, hang_up };
    // This is incremented on the script thread for each 8-byte end signal read, and checked by the
    // test after join.
    std::atomic<int> end_signals{0};
    std::thread thread;

    scripted_receiver(blast_link& link, answer how, int bitmap_size)
    {
        thread = std::thread([this, &link, how, bitmap_size] {
            rbudpEndSignal_t signal{};
            // The loop, and so the thread, ends only when readn stops returning 8. That is why
            // each test hangs up the sender's end before the peer is joined.
            while (readn(link.receiver_control(), reinterpret_cast<char*>(&signal), 8) == 8) {
                ++end_signals;
                if (how == answer::silence) {
                    continue;
                }
                // The bitmap is all zeros, so no packet ever counts as received.
                std::vector<char> bitmap(static_cast<size_t>(bitmap_size), 0);
                const int len = how == answer::short_bitmap ? bitmap_size - 1 : bitmap_size;
                writen(link.receiver_control(), bitmap.data(), len);
                if (how == answer::short_bitmap) {
                    link.hang_up_receiver();
                }
            }
        });
    }
    // The joinable check lets the destructor run after an explicit join; std::thread::join throws
    // on a thread that is no longer joinable.
    void join()
    {
        if (thread.joinable()) {
            thread.join();
        }
    }
    // Joining here keeps the thread from outliving the link it reads. Destroying a joinable
    // std::thread would terminate the program.
    ~scripted_receiver() { join(); }
};

TEST(rbudp_sender, gives_up_on_a_receiver_that_never_improves)
{
    const bytes data = tevra::test::random_bytes(20 * 64, 5); // 20 packets of 64 bytes: a bitmap of 4 bytes
    blast_link link;
    // 20 / 8 + 2 = 4 bytes. Answering with zeros every round means the sender never sees any
    // progress.
    scripted_receiver peer(link, scripted_receiver::answer::nothing_arrived, 20 / 8 + 2);
    struct QUANTAnet_rbudpSender_c sender {};
    link.arm(sender.rbudpBase, true);
    const int status =
        sendBuf(&sender, const_cast<unsigned char*>(data.data()), static_cast<int>(data.size()), 0, 64);
    // This unblocks the script thread's readn so peer.join can return.
    link.hang_up_sender();
    peer.join();
    EXPECT_TRUE(is_blast_failure(status)) << status;
    // The sender is expected to give up after exactly ten rounds without progress.
    EXPECT_EQ(10, peer.end_signals.load());
    // Both buffers must be released on this failure path, not only after a successful blast.
    EXPECT_EQ(nullptr, sender.rbudpBase.hashTable) << "freed on the way out";
    EXPECT_EQ(nullptr, sender.rbudpBase.errorBitmap);
}

TEST(rbudp_sender, fails_when_the_control_connection_fails)
{
    // The 300 ms peer timeout makes the silent-receiver cases fail quickly.
    const peer_timeout_for_test short_wait(std::chrono::milliseconds(300));
    const bytes data = tevra::test::random_bytes(10 * 64, 6);
    struct failure_case {
        const char* name;
        scripted_receiver::answer how;
        // If true, the receiver's control end is closed before the sender starts, so the sender
        // cannot deliver its first end signal.
        bool hang_up_first;
    };
    const failure_case cases[] = {
        {"a short bitmap", scripted_receiver::answer::short_bitmap, false},
        {"a silent receiver", scripted_receiver::answer::silence, false},
        {"the end signal cannot be written", scripted_receiver::answer::silence, true},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        blast_link link;
        if (c.hang_up_first) {
            link.hang_up_receiver();
        }
        // 10 packets give a bitmap of 10 / 8 + 2 = 3 bytes; short_bitmap then sends 2.
        scripted_receiver peer(link, c.how, 10 / 8 + 2);
        struct QUANTAnet_rbudpSender_c sender {};
        link.arm(sender.rbudpBase, true);
        const int status =
            sendBuf(&sender, const_cast<unsigned char*>(data.data()), static_cast<int>(data.size()), 0, 64);
        // Any negative status is accepted here, not only codes in the blast-failure window.
        EXPECT_LT(status, 0);
        // Hanging up ends the script's read loop, so the peer can be joined when it is destroyed
        // at the end of the iteration.
        link.hang_up_sender();
    }
}

// The receiver against a scripted sender on the control connection.
TEST(rbudp_receiver, refuses_a_sender_that_breaks_the_protocol)
{
    // The short timeout lets the silence case end with ETIMEDOUT without a long wait.
    const peer_timeout_for_test short_wait(std::chrono::milliseconds(300));
    struct protocol_case {
        const char* name;
        int64_t size;      // announced
        const char* after; // sent after the size: null for nothing (then hang up unless silent)
        bool silent;
        int expected;      // 0: any blast failure
    };
    // A negative size and a malformed 8-byte message must both be refused with EPROTO. Silence
    // must time out, and an early hang-up may end with any blast failure.
    const protocol_case cases[] = {
        {"a negative size", -5, nullptr, false, SYS_UDP_TRANSFER_ERR - EPROTO},
        {"no end signal before the end of the connection", 3000, nullptr, false, 0},
        {"something other than an end signal", 3000, "\1\0\0\0XYZ", false, SYS_UDP_TRANSFER_ERR - EPROTO},
        {"silence", 3000, nullptr, true, SYS_UDP_TRANSFER_ERR - ETIMEDOUT},
    };
    for (const protocol_case& c : cases) {
        SCOPED_TRACE(c.name);
        blast_link link;
        // Cast to unsigned, -5 goes on the wire as a huge two's-complement value; the receiver is
        // still expected to refuse it.
        uint64_t wire = rb_htonll(static_cast<uint64_t>(c.size));
        ASSERT_EQ(8, writen(link.sender_control(), reinterpret_cast<char*>(&wire), 8));
        if (c.after) {
            ASSERT_EQ(8, writen(link.sender_control(), const_cast<char*>(c.after), 8));
        }
        // In every case except silence, the sender's end is closed first, so everything the
        // receiver will get is already queued. The silent case keeps it open, so only the peer
        // timeout ends the wait.
        if (!c.silent) {
            link.hang_up_sender();
        }
        tevra::test::temp_dir dir;
        QUANTAnet_rbudpReceiver_c receiver{};
        link.arm(receiver.rbudpBase, false);
        const int fd = open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const int status = getfileByFd(&receiver, fd, payload);
        close(fd);
        if (c.expected != 0) {
            EXPECT_EQ(c.expected, status);
        }
        else {
            EXPECT_TRUE(is_blast_failure(status)) << status;
        }
        // The error bitmap must be freed on every one of these failure paths.
        EXPECT_EQ(nullptr, receiver.rbudpBase.errorBitmap);
    }
}

TEST(rbudp_receiver, refuses_a_size_other_than_expected_and_a_remote_file_name)
{
    blast_link link;
    uint64_t wire = rb_htonll(100);
    ASSERT_EQ(8, writen(link.sender_control(), reinterpret_cast<char*>(&wire), 8));
    QUANTAnet_rbudpReceiver_c receiver{};
    link.arm(receiver.rbudpBase, false);
    int64_t received = -1;
    // 100 bytes are announced while receive_file is told to expect 99, and the mismatch is refused
    // as a protocol error.
    EXPECT_EQ(SYS_UDP_TRANSFER_ERR - EPROTO, tevra::udp_blast::receive_file(&receiver, -1, payload, 99, &received));
    char name[] = "remote";
    char local[] = "/nonexistent/local";
    // getfile refuses a remote file name and a null local path as invalid input. A local path in a
    // missing directory surfaces as UNIX_FILE_OPEN_ERR minus ENOENT.
    EXPECT_EQ(SYS_INVALID_INPUT_PARAM, getfile(&receiver, name, local, payload));
    EXPECT_EQ(SYS_INVALID_INPUT_PARAM, getfile(&receiver, nullptr, nullptr, payload));
    EXPECT_EQ(UNIX_FILE_OPEN_ERR - ENOENT, getfile(&receiver, nullptr, local, payload));
}

TEST(rbudp_sender, never_reads_a_file_name_from_the_peer)
{
    blast_link link;
    // A name waiting on the control connection is not taken.
    char name[256] = "/etc/passwd";
    // A 256-byte, zero-padded name is queued on the receiver's end of the control connection.
    ASSERT_EQ(256, writen(link.receiver_control(), name, 256));
    struct QUANTAnet_rbudpSender_c sender {};
    link.arm(sender.rbudpBase, true);
    // With a null name, rbSendfile must return -1 rather than take the queued name. A name that
    // cannot be opened gives -1 as well.
    EXPECT_EQ(-1, rbSendfile(&sender, 0, payload, nullptr));
    char missing[] = "/nonexistent/file";
    EXPECT_EQ(-1, rbSendfile(&sender, 0, payload, missing));
}

} // namespace
