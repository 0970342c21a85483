// Objects stay apart and the catalog describes the stored bytes: writes
// whose object was removed or replaced meanwhile, overwrites racing each
// other, and a server killed in the middle of uploads.
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "transfer_fixture.hpp"

namespace {

using namespace tevra_test;
namespace fs = std::filesystem;

constexpr int64_t mib = 1024 * 1024;

std::vector<std::string> temporary_files(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(root + "/vaults")) {
        if (e.is_regular_file() && e.path().filename().string().find(".part-") != std::string::npos) {
            found.push_back(e.path().string());
        }
    }
    return found;
}

// 601 with the given keywords; the descriptor or the failure.
int create_object(wire_client& c, const std::string& path,
                  std::initializer_list<std::pair<const char*, const char*>> keywords = {}) {
    object_request r(path, 0, keywords);
    wire_reply reply;
    return c.call(601, &r.inp, "DataObjInp_PI", nullptr, reply);
}

class object_integrity : public transfer_test {
  protected:
    int64_t data_id(wire_client& c, const std::string& path) {
        grixObjStat_t st{};
        EXPECT_EQ(stat(c, path, &st), 0) << path;
        return std::atoll(st.dataId);
    }

    // The object's bytes agree with what the catalog says of them.
    void expect_described(wire_client& c, const std::string& path, std::string* bytes_out = nullptr) {
        grixObjStat_t st{};
        ASSERT_EQ(stat(c, path, &st), 0);
        std::string bytes;
        ASSERT_EQ(get_included(c, path, bytes), 0);
        EXPECT_EQ(st.objSize, static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(std::string(st.chksum), sha256_text(bytes));
        if (bytes_out != nullptr) {
            *bytes_out = bytes;
        }
    }
};

// A write whose object is removed while it runs must not reach the object
// that a user creates next: before ids were kept apart, the new object took
// the removed one's id, vault file and catalog row, and the old write's
// close put its bytes and figures there.
TEST_F(object_integrity, a_write_of_a_removed_object_finishes_into_nothing) {
    ASSERT_EQ(add_user("bob", "bob-pass").exit_code, 0);
    auto admin = login();
    auto remover = login();
    auto bob = login("bob", "bob-pass");
    struct write_case {
        const char* what;
        bool existing; // an overwrite beside a good replica, else a new object written in place
    };
    const write_case cases[] = {{"overwrite beside the good replica", true}, {"new object written in place", false}};
    int round = 0;
    for (const write_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = home_of() + "/doomed" + std::to_string(round);
        const std::string bobs = home_of("bob") + "/fresh" + std::to_string(round++);
        if (c.existing) {
            ASSERT_EQ(put_included(*admin, path, "old contents"), 0);
        }
        const int descriptor = create_object(*admin, path, {{FORCE_FLAG_KW, ""}, {REG_CHKSUM_KW, ""}});
        ASSERT_GE(descriptor, 3);
        const std::string injected = pattern(5000, 7);
        ASSERT_EQ(write_object(*admin, descriptor, injected, 0, 2500), 0);
        const int64_t doomed_id = data_id(*remover, path);

        object_request r(path, 0, {{FORCE_FLAG_KW, ""}});
        wire_reply reply;
        ASSERT_EQ(remover->call(615, &r.inp, "DataObjInp_PI", nullptr, reply), 0);
        const std::string bob_bytes = "bob's own bytes";
        ASSERT_EQ(put_included(*bob, bobs, bob_bytes, {{REG_CHKSUM_KW, ""}}), 0);
        EXPECT_GT(data_id(*bob, bobs), doomed_id) << "ids are never used twice";

        ASSERT_EQ(write_object(*admin, descriptor, injected, 2500, 5000), 0);
        EXPECT_LT(close_object(*admin, descriptor), 0) << "the write has no object to finish into";
        std::string got;
        expect_described(*bob, bobs, &got);
        EXPECT_EQ(got, bob_bytes);
        EXPECT_EQ(stat(*admin, path), OBJ_PATH_DOES_NOT_EXIST);
    }
    EXPECT_TRUE(temporary_files(root()).empty());

    // The highest id removed before a restart is not handed out after it.
    const std::string last = home_of() + "/last";
    ASSERT_EQ(put_included(*admin, last, "x"), 0);
    const int64_t last_id = data_id(*admin, last);
    object_request r(last, 0, {{FORCE_FLAG_KW, ""}});
    wire_reply reply;
    ASSERT_EQ(admin->call(615, &r.inp, "DataObjInp_PI", nullptr, reply), 0);
    admin.reset();
    remover.reset();
    bob.reset();
    ASSERT_TRUE(restart_server());
    auto again = login();
    ASSERT_EQ(put_included(*again, home_of() + "/after", "y"), 0);
    const int64_t after_id = data_id(*again, home_of() + "/after");
    EXPECT_GT(after_id, last_id);

    // A catalog of a version without the id sequence opens and goes on
    // above its highest id.
    again.reset();
    stop_server();
    ASSERT_EQ(run_program({"/usr/bin/sqlite3", root() + "/catalog.db", "DROP TABLE id_sequence;"}).exit_code, 0);
    ASSERT_TRUE(start_server());
    auto upgraded = login();
    ASSERT_EQ(put_included(*upgraded, home_of() + "/upgraded", "z"), 0);
    EXPECT_GT(data_id(*upgraded, home_of() + "/upgraded"), after_id);
}

// Overwrites that end at the same moment: whichever bytes stay, size and
// checksum in the catalog are theirs.
TEST_F(object_integrity, racing_overwrites_leave_figures_that_describe_the_bytes) {
    auto first = login();
    auto second = login();
    const std::string path = home_of() + "/contested";
    ASSERT_EQ(put_included(*first, path, "start"), 0);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const std::string a = pattern(1000 + static_cast<size_t>(round), 2 * round);
        const std::string b = pattern(3000 + static_cast<size_t>(round), 2 * round + 1);
        const int da = create_object(*first, path, {{FORCE_FLAG_KW, ""}, {REG_CHKSUM_KW, ""}});
        const int db = create_object(*second, path, {{FORCE_FLAG_KW, ""}, {REG_CHKSUM_KW, ""}});
        ASSERT_GE(da, 3);
        ASSERT_GE(db, 3);
        ASSERT_EQ(write_object(*first, da, a, 0, static_cast<int64_t>(a.size())), 0);
        ASSERT_EQ(write_object(*second, db, b, 0, static_cast<int64_t>(b.size())), 0);
        std::atomic<int> ready{0};
        int status_a = -1;
        int status_b = -1;
        std::thread ta([&] {
            ++ready;
            while (ready < 2) {
            }
            status_a = close_object(*first, da);
        });
        std::thread tb([&] {
            ++ready;
            while (ready < 2) {
            }
            status_b = close_object(*second, db);
        });
        ta.join();
        tb.join();
        EXPECT_EQ(status_a, 0);
        EXPECT_EQ(status_b, 0);
        std::string got;
        expect_described(*first, path, &got);
        EXPECT_TRUE(got == a || got == b);
    }

    // A new object written in place, overtaken by a forced put: the put's
    // bytes stay, and the slower write fails rather than claim them.
    const std::string fresh = home_of() + "/overtaken";
    const int slow = create_object(*first, fresh, {{REG_CHKSUM_KW, ""}});
    ASSERT_GE(slow, 3);
    ASSERT_EQ(write_object(*first, slow, pattern(4000, 99), 0, 4000), 0);
    ASSERT_EQ(put_included(*second, fresh, "the put that won", {{FORCE_FLAG_KW, ""}, {REG_CHKSUM_KW, ""}}), 0);
    EXPECT_LT(close_object(*first, slow), 0);
    std::string got;
    expect_described(*second, fresh, &got);
    EXPECT_EQ(got, "the put that won");
}

// kill -9 in the middle of uploads over the request connection: what a
// checkpoint recorded is continued byte-exact, and a temporary file of a
// write that recorded nothing is removed at the next start while the old
// contents stay readable.
TEST_F(object_integrity, a_killed_server_keeps_checkpoints_and_reclaims_the_rest) {
    auto c = login();
    const std::string kept_path = home_of() + "/kept";
    const std::string source = pattern(40 * mib + 5, 21);
    const int kept = create_object(*c, kept_path);
    ASSERT_GE(kept, 3);
    // 36 MiB: one checkpoint, at 32 MiB.
    ASSERT_EQ(write_object(*c, kept, source, 0, 36 * mib), 0);

    const std::string old_path = home_of() + "/overwritten";
    ASSERT_EQ(put_included(*c, old_path, "old contents"), 0);
    const int doomed = create_object(*c, old_path, {{FORCE_FLAG_KW, ""}});
    ASSERT_GE(doomed, 3);
    ASSERT_EQ(write_object(*c, doomed, source, 0, mib), 0);
    ASSERT_FALSE(temporary_files(root()).empty());

    ASSERT_EQ(::kill(server_pid(), SIGKILL), 0);
    c.reset();
    ASSERT_TRUE(restart_server());
    EXPECT_TRUE(temporary_files(root()).empty()) << "reclaimed at start";
    auto again = login();
    std::string got;
    ASSERT_EQ(get_included(*again, old_path, got), 0);
    EXPECT_EQ(got, "old contents");

    // The resume skips what the checkpoint holds and writes the rest.
    const int resumed = open_object(*again, kept_path, O_WRONLY);
    ASSERT_GE(resumed, 3);
    ASSERT_EQ(seek_object(*again, resumed, 32 * mib), 32 * mib);
    ASSERT_EQ(write_object(*again, resumed, source, 32 * mib, static_cast<int64_t>(source.size())), 0);
    ASSERT_EQ(close_object(*again, resumed), 0);
    wire_reply reply;
    int status = 0;
    const portalOprOut_t* portal = start_portal(*again, 608, kept_path, 0, 2, {}, reply, status);
    ASSERT_NE(portal, nullptr);
    std::string back(source.size(), '\0');
    portal_run run = run_portal(*portal, false, back);
    EXPECT_EQ(run.status, std::vector<int>(2, 0));
    EXPECT_EQ(complete(*again, portal->l1descInx), 0);
    EXPECT_TRUE(back == source);
}

// Every temporary file in a vault belongs to a running write or to the
// partial upload the catalog records: a partial upload replaced by a later
// one, or ended by a complete write, takes its file with it.
TEST_F(object_integrity, partial_uploads_replaced_or_ended_leave_no_files) {
    auto c = login();
    const std::string path = home_of() + "/twice";
    ASSERT_EQ(put_included(*c, path, "first contents"), 0);
    // Two overwrites left unfinished by one session: the later one's bytes
    // become the partial upload.
    const int first = create_object(*c, path, {{FORCE_FLAG_KW, ""}});
    const int second = create_object(*c, path, {{FORCE_FLAG_KW, ""}});
    ASSERT_GE(first, 3);
    ASSERT_GE(second, 3);
    ASSERT_EQ(write_object(*c, first, pattern(1000, 1), 0, 1000), 0);
    ASSERT_EQ(write_object(*c, second, pattern(2000, 2), 0, 2000), 0);
    c.reset();
    auto again = login();
    // The server ends the session once it sees it close.
    for (int i = 0; i < 100 && temporary_files(root()).size() != 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(temporary_files(root()).size(), 1u);
    std::string got;
    ASSERT_EQ(get_included(*again, path, got), 0);
    EXPECT_EQ(got, "first contents");

    // A complete overwrite ends the partial upload and removes its file.
    ASSERT_EQ(put_included(*again, path, "new contents", {{FORCE_FLAG_KW, ""}}), 0);
    EXPECT_TRUE(temporary_files(root()).empty());
}

// A stranger's connections to a portal (silent ones, wrong cookies) hold up
// neither the owner's streams nor fill the log.
TEST_F(object_integrity, strangers_at_a_portal_do_not_delay_its_owner) {
    server_options options;
    options.env = {"TEVRAD_PORTAL_TIMEOUT=8", "TEVRAD_PORTAL_COOKIE_TIMEOUT=1"};
    ASSERT_TRUE(restart_server(options));
    auto c = login();
    const std::string path = home_of() + "/visited";
    std::string source = pattern(40 * mib + 1, 5);
    wire_reply reply;
    int status = 0;
    const portalOprOut_t* portal =
        start_portal(*c, 606, path, static_cast<int64_t>(source.size()), 2, {}, reply, status);
    ASSERT_NE(portal, nullptr);
    std::vector<int> strangers;
    for (int i = 0; i < 23; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(portal->portList.portNum));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        if (i >= 3) {
            const uint32_t wrong = htonl(static_cast<uint32_t>(portal->portList.cookie) ^ 0x5a5a5a5au);
            ASSERT_EQ(::send(fd, &wrong, sizeof(wrong), MSG_NOSIGNAL), 4);
        }
        strangers.push_back(fd);
    }
    const portal_run run = run_portal(*portal, true, source);
    EXPECT_EQ(run.status, std::vector<int>(2, 0));
    EXPECT_EQ(complete(*c, portal->l1descInx), 0);
    for (const int fd : strangers) {
        ::close(fd);
    }
    std::string back(source.size(), '\0');
    portal = start_portal(*c, 608, path, 0, 2, {}, reply, status);
    ASSERT_NE(portal, nullptr);
    EXPECT_EQ(run_portal(*portal, false, back).status, std::vector<int>(2, 0));
    EXPECT_EQ(complete(*c, portal->l1descInx), 0);
    EXPECT_TRUE(back == source);

    const std::string log = server_log();
    size_t lines = 0;
    for (size_t at = log.find("connection closed"); at != std::string::npos;
         at = log.find("connection closed", at + 1)) {
        ++lines;
    }
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 2u) << "twenty wrong cookies make a line or two, not twenty\n" << log;
}

// A client that gives up on a portal before connecting is answered at once,
// not when the portal's wait for streams runs out.
TEST_F(object_integrity, a_refused_portal_ends_at_once) {
    server_options options;
    options.env = {"TEVRAD_PORTAL_TIMEOUT=600"};
    ASSERT_TRUE(restart_server(options));
    auto c = login();
    wire_reply reply;
    int status = 0;
    const portalOprOut_t* portal = start_portal(*c, 606, home_of() + "/refused", 40 * mib, 4, {}, reply, status);
    ASSERT_NE(portal, nullptr);
    EXPECT_EQ(complete(*c, SYS_INVALID_PORTAL_OPR), SYS_INVALID_PORTAL_OPR);
    EXPECT_EQ(c->call(700, nullptr, nullptr, "MiscSvrInfo_PI", reply), 0);
}

} // namespace
