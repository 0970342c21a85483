// What requests and open objects may take of tevrad: memory from a budget
// shared by all sessions, descriptors by a quota per user.
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <tevra/msg_header.h>

#include "transfer_fixture.hpp"

namespace {

using namespace tevra_test;

constexpr int64_t mib = 1024 * 1024;

// A field of /proc/PID/status in kB, or -1.
long status_kib(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::atol(line.c_str() + field.size() + 1);
        }
    }
    return -1;
}

size_t open_descriptors(pid_t pid) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

// 675 of len bytes from the current offset.
int read_object(wire_client& c, int descriptor, int len, std::string& bytes) {
    openedDataObjInp_t in{};
    in.l1descInx = descriptor;
    in.len = len;
    wire_reply reply;
    const int status = c.call(675, &in, "OpenedDataObjInp_PI", nullptr, reply);
    bytes = reply.stream;
    return status;
}

using limits_test = transfer_test;

// With a budget of 8 MiB, requests and replies that need more are refused
// with an error reply, and the session goes on.
TEST_F(limits_test, requests_share_a_memory_budget) {
    server_options options;
    options.env = {"TEVRAD_MEMORY_MB=8"};
    ASSERT_TRUE(restart_server(options));
    auto c = login();
    const std::string big = home_of() + "/twelve";
    const std::string source = pattern(12 * mib, 3);
    object_request create(big, 0, {});
    wire_reply reply;
    const int writing = c->call(601, &create.inp, "DataObjInp_PI", nullptr, reply);
    ASSERT_GE(writing, 3);
    ASSERT_EQ(write_object(*c, writing, source, 0, 12 * mib), 0) << "4 MiB at a time fits";
    ASSERT_EQ(close_object(*c, writing), 0);

    const int reading = open_object(*c, big, O_RDONLY);
    ASSERT_GE(reading, 3);
    struct budget_case {
        const char* what;
        std::function<int()> request;
        int expected;
    };
    std::string bytes;
    const budget_case cases[] = {
        {"put of 10 MiB in the request", [&] { return put_included(*c, home_of() + "/ten", pattern(10 * mib, 1)); },
         SYS_MALLOC_ERR},
        {"put of 4 MiB in the request", [&] { return put_included(*c, home_of() + "/four", pattern(4 * mib, 1)); }, 0},
        {"get of 12 MiB in the reply", [&] { return get_included(*c, big, bytes); }, SYS_MALLOC_ERR},
        {"read of 12 MiB", [&] { return read_object(*c, reading, 12 * mib, bytes); }, SYS_MALLOC_ERR},
        {"read of 4 MiB", [&] { return read_object(*c, reading, 4 * mib, bytes); }, 4 * mib},
    };
    for (const budget_case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(k.request(), k.expected);
        EXPECT_EQ(c->call(700, nullptr, nullptr, "MiscSvrInfo_PI", reply), 0) << "the session goes on";
    }
    EXPECT_TRUE(bytes == source.substr(0, 4 * mib));

    // Portal streams take their buffers (4 MiB each for a put) from the same
    // budget: of four, two run at a time, and the others wait their turn.
    int status = 0;
    const std::string streamed = pattern(40 * mib, 8);
    const portalOprOut_t* portal =
        start_portal(*c, 606, home_of() + "/streamed", static_cast<int64_t>(streamed.size()), 4, {}, reply, status);
    ASSERT_NE(portal, nullptr);
    ASSERT_EQ(portal->numThreads, 4);
    std::string sent = streamed;
    EXPECT_EQ(run_portal(*portal, true, sent).status, std::vector<int>(4, 0));
    EXPECT_EQ(complete(*c, portal->l1descInx), 0);
    portal = start_portal(*c, 608, home_of() + "/streamed", 0, 4, {}, reply, status);
    ASSERT_NE(portal, nullptr);
    std::string back(streamed.size(), '\0');
    EXPECT_EQ(run_portal(*portal, false, back).status, std::vector<int>(4, 0));
    EXPECT_EQ(complete(*c, portal->l1descInx), 0);
    EXPECT_TRUE(back == streamed);
}

// Large structures are refused before they are read into memory: three
// sessions sending 16 MiB each at once leave the server's peak about where
// it was (it rose by gigabytes when they were read and unpacked).
TEST_F(limits_test, oversized_structures_are_not_held_in_memory) {
    std::vector<std::unique_ptr<wire_client>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(login());
    }
    const long peak_before = status_kib(server_pid(), "VmHWM");
    ASSERT_GT(peak_before, 0);
    const std::string garbage(16 * mib, '\0');
    std::vector<std::thread> senders;
    std::vector<int> statuses(clients.size(), 0);
    for (size_t i = 0; i < clients.size(); ++i) {
        senders.emplace_back([&, i] {
            msgHeader_t header{};
            std::snprintf(header.type, sizeof(header.type), "%s", GRIX_API_REQ_T);
            header.msgLen = static_cast<int>(garbage.size());
            header.intInfo = 606;
            bytesBuf_t* packed = nullptr;
            pack_struct(&header, &packed, "MsgHeader_PI", GrixPackTable, 0, XML_PROT, nullptr);
            const uint32_t len = htonl(static_cast<uint32_t>(packed->len));
            std::string bytes(reinterpret_cast<const char*>(&len), 4);
            bytes.append(static_cast<const char*>(packed->buf), static_cast<size_t>(packed->len));
            freeBBuf(packed);
            bytes += garbage;
            for (size_t done = 0; done < bytes.size();) {
                const ssize_t n = ::send(clients[i]->fd(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0) {
                    break;
                }
                done += static_cast<size_t>(n);
            }
            wire_reply reply;
            statuses[i] = clients[i]->read_reply(nullptr, reply);
        });
    }
    for (auto& t : senders) {
        t.join();
    }
    EXPECT_EQ(statuses, std::vector<int>(clients.size(), SYS_READ_MSG_BODY_LEN_ERR));
    const long growth_kib = status_kib(server_pid(), "VmHWM") - peak_before;
    EXPECT_LT(growth_kib, 32 * 1024) << "peak grew by " << growth_kib << " kB";
}

// Open objects count against a quota per user taken from the descriptor
// limit, each costs one descriptor, and a refusal is an error reply.
TEST_F(limits_test, open_objects_are_bounded_per_user) {
    server_options options;
    options.env = {"TEVRAD_MAX_SESSIONS=16"};
    options.descriptor_limit = 400;
    ASSERT_TRUE(restart_server(options));
    // 400 descriptors less 64 for the server and 3 per session leave 288
    // for open objects, an eighth of them for one user.
    constexpr int per_user = (400 - 64 - 3 * 16) / 8;
    ASSERT_EQ(add_user("alice", "alice-pass").exit_code, 0);
    auto first = login("alice", "alice-pass");
    auto second = login("alice", "alice-pass");
    const std::string path = home_of("alice") + "/shared";
    ASSERT_EQ(put_included(*first, path, "bytes"), 0);

    const size_t descriptors_before = open_descriptors(server_pid());
    std::vector<int> opened;
    for (int i = 0; i < 20; ++i) {
        opened.push_back(open_object(*first, path, O_RDONLY));
        ASSERT_GE(opened.back(), 3);
    }
    EXPECT_EQ(open_descriptors(server_pid()), descriptors_before + 20) << "one descriptor per open object";
    for (int i = 20; i < per_user; ++i) {
        ASSERT_GE(open_object(*second, path, O_RDONLY), 3) << i;
    }
    object_request r(path);
    wire_reply reply;
    EXPECT_EQ(second->call(602, &r.inp, "DataObjInp_PI", nullptr, reply), SYS_NOT_ALLOWED);
    EXPECT_TRUE(reply.error_mentions("too many open data objects"));
    auto admin = login();
    ASSERT_EQ(put_included(*admin, home_of() + "/own", "x"), 0);
    EXPECT_GE(open_object(*admin, home_of() + "/own", O_RDONLY), 3) << "another user is not held to alice's quota";
    ASSERT_EQ(close_object(*first, opened.back()), 0);
    EXPECT_GE(open_object(*second, path, O_RDONLY), 3) << "a closed object gives its place back";
}

} // namespace
