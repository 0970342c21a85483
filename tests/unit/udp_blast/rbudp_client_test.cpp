// The client's side of a UDP blast portal: the port list, the refusals of
// the put and get calls, and the server-role sender set-up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>

#include <tevra/client_api.h>
#include <tevra/condition_keywords.h>
#include <tevra/cs_negotiation.h>
#include <tevra/error_codes.h>
#include <tevra/key_value.h>
#include <tevra/transfer.h>
#include <tevra/udp_blast.h>

#include "../transfer/transfer_test_util.hpp"
#include "blast_link.hpp"
#include "scripted_peer.hpp"

namespace {

using tevra::test::scripted_peer;

TEST(rbudp_port_list, carries_both_ports)
{
    struct port_case {
        int port_num;
        int tcp;
        int udp;
    };
    const port_case cases[] = {
        {1247, 1247, 0},
        {20000 | (20001 << 16), 20000, 20001},
        {static_cast<int>(0xffff0001u), 1, 65535}, // the UDP port fills the sign bit
    };
    for (const port_case& c : cases) {
        portList_t list{};
        list.portNum = c.port_num;
        EXPECT_EQ(c.tcp, getTcpPortFromPortList(&list)) << c.port_num;
        EXPECT_EQ(c.udp, getUdpPortFromPortList(&list)) << c.port_num;
    }
    EXPECT_EQ(0, getUdpPortFromPortList(nullptr));
    EXPECT_EQ(0, getTcpPortFromPortList(nullptr));
}

TEST(rbudp_portal, refuses_descriptions_it_cannot_serve)
{
    char path[] = "/nonexistent";
    portalOprOut_t two_threads{};
    two_threads.numThreads = 2;
    two_threads.portList.portNum = 1000 | (1001 << 16);
    portalOprOut_t no_udp{};
    no_udp.numThreads = 1;
    no_udp.portList.portNum = 1000;
    std::snprintf(no_udp.portList.hostAddr, sizeof no_udp.portList.hostAddr, "127.0.0.1");

    EXPECT_EQ(SYS_INVALID_PORTAL_OPR, putFileToPortalRbudp(nullptr, path, -1, 0, 0, 0));
    EXPECT_EQ(SYS_INVALID_PORTAL_OPR, putFileToPortalRbudp(&two_threads, path, -1, 0, 0, 0));
    EXPECT_EQ(SYS_INVALID_PORTAL_OPR, putFileToPortalRbudp(&no_udp, path, -1, 0, 0, 0));
    EXPECT_EQ(SYS_INVALID_PORTAL_OPR, getFileToPortalRbudp(nullptr, path, 0, 0, 0));
    EXPECT_EQ(SYS_INVALID_PORTAL_OPR, getFileToPortalRbudp(&two_threads, path, 0, 0, 0));
    EXPECT_EQ(SYS_INVALID_PORTAL_OPR, getFileToPortalRbudp(&no_udp, path, 0, 0, 0));

    // Nothing listens on the TCP port: the connection's failure comes back.
    int udp_port = 0;
    const int udp = tevra::test::loopback_udp(udp_port);
    const int closed_port = udp_port; // no TCP listener on the UDP socket's number
    portalOprOut_t unreachable = no_udp;
    unreachable.portList.portNum = closed_port | (udp_port << 16);
    EXPECT_EQ(SYS_SOCK_CONNECT_ERR - ECONNREFUSED, putFileToPortalRbudp(&unreachable, path, -1, 0, 0, 0));
    close(udp);
}

// A plug-in directory in which the "ssl" network plug-in is a copy of the
// plain TCP one, so that a connection whose negotiation says SSL still
// talks in the clear to a scripted peer, which can then see what the client
// sends over "SSL".
class plain_ssl_plugins {
  public:
    plain_ssl_plugins()
    {
        namespace fs = std::filesystem;
        const fs::path network = fs::path(dir_.file("plugins")) / "network";
        fs::create_directories(network);
        const fs::path tcp = fs::path(TEVRA_TEST_PLUGIN_DIR) / "network" / "libtcp.so";
        fs::copy_file(tcp, network / "libtcp.so");
        fs::copy_file(tcp, network / "libssl.so");
        if (const char* old = std::getenv("TEVRA_PLUGINS_HOME")) {
            saved_ = old;
        }
        ::setenv("TEVRA_PLUGINS_HOME", dir_.file("plugins").c_str(), 1);
    }
    ~plain_ssl_plugins()
    {
        if (saved_.empty()) {
            ::unsetenv("TEVRA_PLUGINS_HOME");
        }
        else {
            ::setenv("TEVRA_PLUGINS_HOME", saved_.c_str(), 1);
        }
    }

  private:
    tevra::test::temp_dir dir_;
    std::string saved_;
};

// The put and get calls refuse a UDP blast offer they must not take, and
// tell the server so that it does not wait for the transfer.
TEST(rbudp_calls, refuse_two_threads_and_ssl_and_tell_the_server)
{
    const plain_ssl_plugins plugins;
    tevra::test::prepare_client_tables();
    ::setenv("TEVRA_MAXIMUM_SIZE_FOR_SINGLE_BUFFER_IN_MEGABYTES", "0", 1);
    tevra::test::temp_dir dir;
    const std::string src = dir.file("src");
    tevra::test::write_file(src, tevra::test::random_bytes(100));
    struct refusal_case {
        const char* name;
        bool put;
        int threads;
        bool ssl;
    };
    const refusal_case cases[] = {
        {"put with 2 threads", true, 2, false},
        {"get with 2 threads", false, 2, false},
        {"put over SSL", true, 1, true},
        {"get over SSL", false, 1, true},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_peer peer;
        peer.play([&c](scripted_peer& p) {
            p.read_request();
            portalOprOut_t portal{};
            portal.l1descInx = 3;
            portal.numThreads = c.threads;
            portal.portList.portNum = 1 | (2 << 16);
            std::snprintf(portal.portList.hostAddr, sizeof portal.portList.hostAddr, "127.0.0.1");
            p.reply(3, &portal, "PortalOprOut_PI");
            p.read_request();
            p.reply(0);
        });
        if (c.ssl) {
            std::snprintf(peer.conn()->negotiation_results, sizeof peer.conn()->negotiation_results, "%s",
                          CS_NEG_USE_SSL);
        }
        dataObjInp_t inp{};
        std::snprintf(inp.objPath, sizeof inp.objPath, "/tempZone/home/a/obj");
        addKeyVal(&inp.condInput, RBUDP_TRANSFER_KW, "");
        const std::string local = c.put ? src : dir.file("got");
        const int status = c.put ? rcDataObjPut(peer.conn(), &inp, const_cast<char*>(local.c_str()))
                                 : rcDataObjGet(peer.conn(), &inp, const_cast<char*>(local.c_str()));
        clearKeyVal(&inp.condInput);
        peer.stop();
        EXPECT_EQ(SYS_INVALID_PORTAL_OPR, status);
        ASSERT_EQ(2u, peer.requests().size());
        EXPECT_EQ(c.put ? rcDataObjPut_AN : rcDataObjGet_AN, peer.requests()[0].header.intInfo);
        EXPECT_EQ(rcOprComplete_AN, peer.requests()[1].header.intInfo);
        bytesBuf_t packed{static_cast<int>(peer.requests()[1].structure.size()),
                          peer.requests()[1].structure.data()};
        void* value = nullptr;
        ASSERT_EQ(0, unpack_struct(&packed, &value, "INT_PI", GrixPackTable, NATIVE_PROT, nullptr));
        EXPECT_EQ(SYS_INVALID_PORTAL_OPR, *static_cast<int*>(value));
        std::free(value);
    }
    ::unsetenv("TEVRA_MAXIMUM_SIZE_FOR_SINGLE_BUFFER_IN_MEGABYTES");
}

// Ports P (TCP and UDP) and P + 1 (UDP) that were free a moment ago.
int probably_free_port_pair(std::mt19937& gen)
{
    std::uniform_int_distribution<int> pick(20000, 30000);
    return pick(gen) & ~1;
}

// The server-role sender listens on a port, sends from it to the port
// above; a receiver set up by hand on the other side gets the file, and a
// stream of pieces after it.
TEST(rbudp_server_role, sender_listens_and_sends_files_and_streams)
{
    const tevra::test::bytes data = tevra::test::random_bytes(10 * 1000 + 7, 99);
    tevra::test::temp_dir dir;
    const std::string in_path = dir.file("in");
    tevra::test::write_file(in_path, data);
    std::mt19937 gen(std::random_device{}());
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int port = probably_free_port_pair(gen);
        std::promise<int> opened;
        int file_status = 1;
        int stream_status = 1;
        std::thread serving([&] {
            struct QUANTAnet_rbudpSender_c sender {};
            QUANTAnet_rbudpSender_c(&sender, port);
            EXPECT_EQ(2, sender.rbudpBase.verbose);
            setverbose(&sender.rbudpBase, 0);
            char host[] = "127.0.0.1";
            const int status = openSession(&sender, host);
            opened.set_value(status);
            if (status == 0 && listenAndInit(&sender) == 0) {
                const int fd = open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
                file_status = sendfileByFd(&sender, 0, 1000, fd);
                lseek(fd, 0, SEEK_SET);
                stream_status = sendstream(&sender, fd, 0, 1000, 4000);
                close(fd);
            }
            sendClose(&sender);
        });
        if (opened.get_future().get() != 0) {
            serving.join();
            continue;
        }
        QUANTAnet_rbudpReceiver_c receiver{};
        QUANTAnet_rbudpBase_c& b = receiver.rbudpBase;
        b.tcpPort = port;
        b.localUdpPort = port + 1;
        b.remoteUdpPort = port;
        char host[] = "127.0.0.1";
        ASSERT_EQ(0, passiveUDP(&b, host));
        ASSERT_EQ(0, connectTCP(&b, host));
        const std::string out_path = dir.file("out");
        EXPECT_EQ(0, getfile(&receiver, nullptr, const_cast<char*>(out_path.c_str()), 1000));
        EXPECT_TRUE(tevra::test::read_file(out_path) == data);

        // The stream: a start byte, then pieces of at most 4000 bytes, each
        // a blast announced by its length; length 0 ends it.
        char start = 1;
        ASSERT_EQ(1, writen(b.tcpSockfd, &start, 1));
        const int out = open(out_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        int64_t piece = -1;
        int pieces = 0;
        off_t at = 0;
        while (piece != 0) {
            const int fd = open(dir.file("piece").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_EQ(0, tevra::udp_blast::receive_file(&receiver, fd, 1000, -1, &piece));
            std::vector<char> buf(static_cast<size_t>(piece));
            ASSERT_EQ(piece, pread(fd, buf.data(), buf.size(), 0));
            ASSERT_EQ(piece, pwrite(out, buf.data(), buf.size(), at));
            at += piece;
            close(fd);
            pieces += piece > 0 ? 1 : 0;
        }
        close(out);
        recvClose(&receiver);
        serving.join();
        EXPECT_EQ(0, file_status);
        EXPECT_EQ(0, stream_status);
        EXPECT_EQ(3, pieces);
        EXPECT_TRUE(tevra::test::read_file(out_path) == data);
        return;
    }
    FAIL() << "no free pair of ports found";
}

} // namespace
