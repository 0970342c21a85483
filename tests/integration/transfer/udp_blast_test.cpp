// Puts and gets by UDP blast through rcDataObjPut, rcDataObjGet and the
// blast portal calls against tevrad: files of every shape, datagram loss,
// and a portal that serves only the client that asked.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <tevra/client_api.h>
#include <tevra/condition_keywords.h>
#include <tevra/connection.h>
#include <tevra/error_codes.h>
#include <tevra/transfer.h>
#include <tevra/udp_blast.h>

#include "client_fixture.hpp"

namespace {

using tevra_test::object_request;
using tevra_test::sha256_of;
using tevra_test::write_random_file;

// A request for a UDP blast that may overwrite, with a payload size when
// one is given.
object_request& ask_for_blast(object_request& r, const char* pack_size = nullptr)
{
    r.with(RBUDP_TRANSFER_KW).with(FORCE_FLAG_KW);
    if (pack_size) {
        r.with(RBUDP_PACK_SIZE_KW, pack_size);
    }
    return r;
}

sockaddr_in loopback(int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

class udp_blast : public tevra_test::client_fixture {
  protected:
    void SetUp() override
    {
        client_fixture::SetUp();
        // Every file goes through the portal, however small.
        ::setenv("TEVRA_MAXIMUM_SIZE_FOR_SINGLE_BUFFER_IN_MEGABYTES", "0", 1);
        ASSERT_TRUE(connect());
    }

    void TearDown() override
    {
        ::unsetenv("TEVRA_MAXIMUM_SIZE_FOR_SINGLE_BUFFER_IN_MEGABYTES");
        ::unsetenv("rbudpPackSize");
        client_fixture::TearDown();
    }

    bool restart_server_with_fault(const std::string& fault)
    {
        disconnect();
        return restart_server_with("TEVRAD_FAULT", fault) && connect();
    }

    int put(const std::string& file, const std::string& obj, const char* pack_size = nullptr)
    {
        object_request r(obj);
        return rcDataObjPut(conn_, &ask_for_blast(r, pack_size).inp, const_cast<char*>(file.c_str()));
    }

    int get(const std::string& obj, const std::string& file, const char* pack_size = nullptr)
    {
        object_request r(obj);
        return rcDataObjGet(conn_, &ask_for_blast(r, pack_size).inp, const_cast<char*>(file.c_str()));
    }

    // A new start with NAME=VALUE settings (short limits) for this test only.
    bool restart_server_with_settings(const std::vector<std::string>& settings)
    {
        disconnect();
        stop_server();
        tevra_test::server_options options;
        options.env = settings;
        return start_server(options) && connect();
    }

    // Put by blast, get back by blast over a longer file, compare.
    void round_trip(int64_t size, uint64_t seed)
    {
        SCOPED_TRACE(size);
        const std::string src = local("src");
        const std::string back = local("back");
        write_random_file(src, size, seed);
        write_random_file(back, size + 10, seed + 1000); // the get must replace it whole
        const std::string obj = object("f" + std::to_string(seed));
        ASSERT_EQ(0, put(src, obj));
        EXPECT_EQ(1, conn_->transStat.numThreads);
        ASSERT_EQ(0, get(obj, back));
        EXPECT_EQ(1, conn_->transStat.numThreads);
        EXPECT_EQ(size, conn_->transStat.bytesWritten);
        EXPECT_EQ(sha256_of(src), sha256_of(back));
    }

    // 606 without the bytes, asking for a blast portal; the description or
    // null.
    portalOprOut_t* open_put_portal(const std::string& obj, int64_t size)
    {
        object_request r(obj);
        ask_for_blast(r).with(DATA_SIZE_KW, std::to_string(size).c_str());
        r.inp.dataSize = size;
        r.inp.oprType = PUT_OPR;
        portalOprOut_t* portal = nullptr;
        bytesBuf_t none{};
        EXPECT_GE(_rcDataObjPut(conn_, &r.inp, &none, &portal), 0);
        if (portal) {
            EXPECT_EQ(1, portal->numThreads);
            EXPECT_NE(0, getUdpPortFromPortList(&portal->portList));
        }
        return portal;
    }

    // putFileToPortalRbudp of file through portal, then the completion.
    void blast_into(portalOprOut_t* portal, const std::string& file)
    {
        const int status = putFileToPortalRbudp(portal, const_cast<char*>(file.c_str()), -1, 0, 0, 0);
        EXPECT_EQ(0, status);
        EXPECT_GE(rcOprComplete(conn_, status < 0 ? status : portal->l1descInx), 0);
        std::free(portal);
    }
};

TEST_F(udp_blast, files_of_every_shape_round_trip_byte_exact)
{
    const int64_t sizes[] = {1, 8192, 3 * 8192, 3 * 8192 + 1, tevra_test::MiB + 3};
    uint64_t seed = 1;
    for (const int64_t size : sizes) {
        round_trip(size, seed++);
    }
}

// rcDataObjPut sends an empty file in the request; the portal calls move
// one by blast all the same.
TEST_F(udp_blast, empty_file_by_blast)
{
    const std::string src = local("empty");
    write_random_file(src, 0, 1);
    portalOprOut_t* portal = open_put_portal(object("empty"), 0);
    ASSERT_NE(nullptr, portal);
    blast_into(portal, src);

    const std::string back = local("empty-back");
    write_random_file(back, 100, 2);
    ASSERT_EQ(0, get(object("empty"), back));
    EXPECT_EQ(1, conn_->transStat.numThreads) << "the get went by blast too";
    EXPECT_EQ(0, std::filesystem::file_size(back));
}

TEST_F(udp_blast, datagram_loss_still_ends_byte_exact)
{
    for (const char* percent : {"5", "30"}) {
        SCOPED_TRACE(percent);
        ASSERT_TRUE(restart_server_with_fault(std::string("udp_loss=") + percent));
        round_trip(300 * 1024 + 11, static_cast<uint64_t>(std::atoi(percent)));
    }
}

// Another local process that knows the portal's ports can neither take the
// control connection without the cookie nor slip datagrams into the file.
TEST_F(udp_blast, portal_serves_only_the_client_that_asked)
{
    const int64_t size = 5 * 8192 + 17;
    const std::string src = local("guarded");
    write_random_file(src, size, 7);
    portalOprOut_t* portal = open_put_portal(object("guarded"), size);
    ASSERT_NE(nullptr, portal);

    sockaddr_in addr = loopback(getUdpPortFromPortList(&portal->portList));
    const int rogue = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::vector<char> forged(4 + 8192, 'X');
    const auto forge = [&] {
        for (int32_t seq = 0; seq < 5; ++seq) {
            std::memcpy(forged.data(), &seq, 4);
            sendto(rogue, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        }
    };
    forge();
    const int intruder = connectToRhostPortal("127.0.0.1", getTcpPortFromPortList(&portal->portList),
                                              portal->portList.cookie + 1, 0);
    ASSERT_GE(intruder, 0);
    char byte = 0;
    EXPECT_EQ(0, read(intruder, &byte, 1)) << "closed for the wrong cookie";
    close(intruder);

    blast_into(portal, src);
    forge();
    close(rogue);

    const std::string back = local("guarded-back");
    ASSERT_EQ(0, get(object("guarded"), back));
    EXPECT_EQ(sha256_of(src), sha256_of(back));
}

// Local processes that connect to the control port and send nothing hold up
// the owner no longer than anyone else: their cookies are read side by side.
// (Read one at a time, four of them outlasted the portal's wait.)
TEST_F(udp_blast, silent_connections_do_not_hold_up_the_owner)
{
    ASSERT_TRUE(restart_server_with_settings({"TEVRAD_PORTAL_TIMEOUT=3", "TEVRAD_PORTAL_COOKIE_TIMEOUT=2"}));
    const int64_t size = 3 * 8192 + 5;
    const std::string src = local("awaited");
    write_random_file(src, size, 11);
    portalOprOut_t* portal = open_put_portal(object("awaited"), size);
    ASSERT_NE(nullptr, portal);
    sockaddr_in addr = loopback(getTcpPortFromPortList(&portal->portList));
    std::vector<int> silent;
    for (int i = 0; i < 4; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
        const int status = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ASSERT_TRUE(status == 0 || errno == EINPROGRESS);
    }
    blast_into(portal, src);
    for (const int fd : silent) {
        close(fd);
    }
    const std::string back = local("awaited-back");
    ASSERT_EQ(0, get(object("awaited"), back));
    EXPECT_EQ(sha256_of(src), sha256_of(back));
}

// A blast's buffers come from the server's memory budget, as a TCP portal's
// do: a blast whose datagrams do not fit is refused before a portal opens,
// and the session goes on.
TEST_F(udp_blast, blast_buffers_count_in_the_memory_budget)
{
    ASSERT_TRUE(restart_server_with_settings({"TEVRAD_MEMORY_MB=3"}));
    const std::string src = local("budgeted");
    write_random_file(src, 100 * 1000 + 7, 12);
    ::setenv("rbudpPackSize", "60000", 1);
    EXPECT_EQ(SYS_MALLOC_ERR, put(src, object("large-datagrams"), "60000"));
    ::setenv("rbudpPackSize", "1000", 1);
    ASSERT_EQ(0, put(src, object("small-datagrams"), "1000"));
    const std::string back = local("budgeted-back");
    ASSERT_EQ(0, get(object("small-datagrams"), back, "1000"));
    EXPECT_EQ(sha256_of(src), sha256_of(back));
}

// Both ends take the payload size from "rbudpPackSize": the client from its
// environment, the server from the request, which the upload and download
// utilities fill from the same variable.
TEST_F(udp_blast, packet_size_comes_from_the_request_and_the_environment)
{
    const std::string src = local("sized");
    write_random_file(src, 10 * 1000 + 3, 9);
    ::setenv("rbudpPackSize", "1000", 1);
    ASSERT_EQ(0, put(src, object("sized"), "1000"));
    const std::string back = local("sized-back");
    ASSERT_EQ(0, get(object("sized"), back, "1000"));
    EXPECT_EQ(sha256_of(src), sha256_of(back));

    // Payloads below 512 bytes are refused before any portal opens.
    ::setenv("rbudpPackSize", "100", 1);
    EXPECT_EQ(SYS_INVALID_INPUT_PARAM, put(src, object("tiny"), "100"));
}

} // namespace
