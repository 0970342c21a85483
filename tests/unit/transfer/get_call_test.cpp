// rcDataObjGet against a scripted server that answers with a portal
// description: what a failed transfer reports, and downloads to standard
// output.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <tevra/checksum.h>
#include <tevra/client_api.h>
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/error_name.h>
#include <tevra/key_value.h>
#include <tevra/transfer.h>

#include "../net/loopback.hpp"
#include "../request/scripted_peer.hpp"
#include "fake_portal.hpp"
#include "transfer_test_util.hpp"

namespace {

using namespace tevra::test;

// How the server answers the get request.
struct get_answer {
    int status = 3;            // 0: the bytes are in the reply
    portalOprOut_t portal{};   // the description sent back
    std::string reply_bytes;   // with status 0
};

// Plays the server of one rcDataObjGet: the request, then (after a portal)
// the completion.
void serve_get(scripted_peer& p, const get_answer& answer)
{
    p.read_request();
    p.reply(answer.status, &answer.portal, "PortalOprOut_PI", nullptr, GRIX_API_REPLY_T, answer.reply_bytes);
    if (answer.status != 0) {
        p.read_request(); // 626
        p.reply(0);
    }
}

struct get_request {
    dataObjInp_t inp{};
    explicit get_request(int64_t size)
    {
        std::snprintf(inp.objPath, sizeof inp.objPath, "/z/home/u/object");
        inp.dataSize = size;
        addKeyVal(&inp.condInput, FORCE_FLAG_KW, "");
    }
    ~get_request() { clearKeyVal(&inp.condInput); }
};

// The numThreads the client sent with its get request.
int requested_threads(scripted_peer& peer)
{
    const std::string& structure = peer.requests().at(0).structure;
    bytesBuf_t packed{static_cast<int>(structure.size()), const_cast<char*>(structure.data())};
    void* sent = nullptr;
    if (unpack_struct(&packed, &sent, "DataObjInp_PI", GrixPackTable, NATIVE_PROT, nullptr) < 0) {
        return INT_MIN;
    }
    const int threads = static_cast<dataObjInp_t*>(sent)->numThreads;
    freePackedStruct(sent, "DataObjInp_PI", GrixPackTable);
    return threads;
}

class get_call : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { prepare_client_tables(); }
};

// Checksum verification looks at a complete download only: the transfer's
// own failure is what the caller learns, never a checksum mismatch, and an
// old local file that happens to match never turns a failure into success.
TEST_F(get_call, a_failed_transfer_keeps_its_error_under_verification)
{
    struct failure_case {
        const char* what;
        bool reachable_portal; // false: nothing listens on the portal's port
        int64_t served;        // bytes the portal sends (of 300000)
        int expected;          // base code of the result
    };
    const failure_case cases[] = {
        {"portal unreachable, old file matches", false, 0, SYS_SOCK_CONNECT_ERR},
        {"portal sends too little", true, 200000, SYS_COPY_LEN_ERR},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        const bytes data = random_bytes(300000, 9);
        const std::string local = dir.file("local");
        write_file(local, data); // an earlier download of the same object
        char checksum[NAME_LEN] = {};
        ASSERT_EQ(0, chksumLocFile(local.c_str(), checksum, "sha256"));

        portal_plan plan;
        plan.serve_bytes = c.served;
        bytes image = data;
        std::optional<fake_portal> portal;
        get_answer answer;
        if (c.reachable_portal) {
            portal.emplace(plan, image, false);
            answer.portal = portal->description();
        }
        else {
            answer.portal.l1descInx = 3;
            answer.portal.numThreads = 1;
            answer.portal.portList.portNum = closed_loopback_port();
            std::snprintf(answer.portal.portList.hostAddr, sizeof answer.portal.portList.hostAddr, "127.0.0.1");
        }
        std::snprintf(answer.portal.chksum, sizeof answer.portal.chksum, "%s", checksum);
        scripted_peer peer;
        peer.play([&answer](scripted_peer& p) { serve_get(p, answer); });
        get_request request(static_cast<int64_t>(data.size()));
        addKeyVal(&request.inp.condInput, VERIFY_CHKSUM_KW, "");
        const int status = rcDataObjGet(peer.conn(), &request.inp, const_cast<char*>(local.c_str()));
        peer.stop();
        if (portal) {
            portal->join();
        }
        EXPECT_EQ(c.expected, getTevraErrno(status)) << status;
        ASSERT_EQ(2u, peer.requests().size());
        EXPECT_EQ(626, peer.requests()[1].header.intInfo);
    }
}

// Collects what the code under test writes to standard output.
class stdout_capture {
  public:
    stdout_capture()
    {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int fds[2];
        if (pipe(fds) == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[1]);
            reader_ = std::thread([this, fd = fds[0]] {
                char buf[65536];
                ssize_t n;
                while ((n = read(fd, buf, sizeof buf)) > 0) {
                    text_.append(buf, static_cast<size_t>(n));
                }
                close(fd);
            });
        }
    }
    // Restores standard output and returns what was written.
    std::string finish()
    {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        if (reader_.joinable()) {
            reader_.join();
        }
        return text_;
    }

  private:
    int saved_ = -1;
    std::thread reader_;
    std::string text_;
};

// Runs the test in a fresh working directory so that a file named "-" would
// show.
class in_directory {
  public:
    explicit in_directory(const std::string& path)
    {
        char* here = getcwd(nullptr, 0);
        saved_ = here ? here : "/";
        std::free(here);
        EXPECT_EQ(0, chdir(path.c_str()));
    }
    ~in_directory() { (void)!chdir(saved_.c_str()); }

  private:
    std::string saved_;
};

// "-" is standard output: the bytes go there in order, whatever the size,
// and no file named "-" ever appears. A server that offers more than one
// stream is refused (and told).
TEST_F(get_call, standard_output_gets_the_bytes_in_order)
{
    struct stdout_case {
        const char* what;
        int portal_streams; // 0: the bytes come in the reply
        bool verify;
        int expected;
    };
    const stdout_case cases[] = {
        {"in the reply", 0, false, 0},
        {"one stream", 1, false, 0},
        {"one stream, checksum asked for", 1, true, 0},
        {"two streams", 2, false, SYS_INVALID_PORTAL_OPR},
    };
    for (const stdout_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        ASSERT_EQ(0, mkdir(dir.file("cwd").c_str(), 0700));
        in_directory cwd(dir.file("cwd"));
        const bytes data = random_bytes(1 << 20, 13);
        portal_plan plan;
        plan.streams = c.portal_streams > 0 ? c.portal_streams : 1;
        plan.range = 64 * 1024;
        plan.reverse = false;
        bytes image = data;
        fake_portal portal(plan, image, false);
        get_answer answer;
        if (c.portal_streams == 0) {
            answer.status = 0;
            answer.reply_bytes.assign(reinterpret_cast<const char*>(data.data()), data.size());
            // Nothing connects: let the fake portal's acceptor give up.
            const int sock = connectToRhostPortal("127.0.0.1", portal.description().portList.portNum, 0, 0);
            if (sock >= 0) {
                close(sock);
            }
        }
        else {
            answer.portal = portal.description();
            std::snprintf(answer.portal.chksum, sizeof answer.portal.chksum, "sha2:unchecked");
        }
        scripted_peer peer;
        peer.play([&answer](scripted_peer& p) { serve_get(p, answer); });
        get_request request(static_cast<int64_t>(data.size()));
        if (c.verify) {
            addKeyVal(&request.inp.condInput, VERIFY_CHKSUM_KW, "");
        }
        char to_stdout[] = "-";
        stdout_capture capture;
        const int status = rcDataObjGet(peer.conn(), &request.inp, to_stdout);
        const std::string written = capture.finish();
        peer.stop();
        portal.join();
        EXPECT_EQ(c.expected, status);
        EXPECT_EQ(-1, requested_threads(peer));
        if (c.expected == 0) {
            EXPECT_TRUE(written == std::string(reinterpret_cast<const char*>(data.data()), data.size()))
                << written.size() << " bytes written";
        }
        else {
            EXPECT_EQ("", written);
        }
        EXPECT_NE(0, access("-", F_OK)) << "a file named \"-\" appeared";
    }
}

} // namespace
