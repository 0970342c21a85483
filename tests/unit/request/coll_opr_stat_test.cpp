// The progress exchange of collection operations.
#include <gtest/gtest.h>

#include <cstring>

#include <tevra/client_api.h>
#include <tevra/error_codes.h>

#include "scripted_peer.hpp"

namespace {

using tevra::test::scripted_peer;

// The client tables are prepared once, before the first test.
class CollOprStat : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { tevra::test::prepare_client_tables(); }
};

// Builds a progress record; the path is truncated to fit lastObjPath.
collOprStat_t progress(int done, int total, int64_t bytes, const char* last)
{
    collOprStat_t stat{};
    stat.filesCnt = done;
    stat.totalFileCnt = total;
    stat.bytesWritten = bytes;
    std::snprintf(stat.lastObjPath, sizeof stat.lastObjPath, "%s", last);
    return stat;
}

// The peer has no script, and the record is calloc'd and not freed here; the test leaves that to
// the call. With -808000 given as the status, the call must return it, print nothing and send
// nothing.
TEST_F(CollOprStat, FinalFirstStatusWritesNothingAndFreesTheRecord)
{
    scripted_peer peer;
    auto* first = static_cast<collOprStat_t*>(calloc(1, sizeof(collOprStat_t)));
    testing::internal::CaptureStdout();
    EXPECT_EQ(-808000, cliGetCollOprStat(peer.conn(), first, 1, -808000));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    peer.stop();
    EXPECT_TRUE(peer.requests().empty());
}

// After each SYS_SVR_TO_CLI_COLL_STAT reply, the client must answer with the raw int
// SYS_CLI_TO_SVR_COLL_STAT_REPLY. The final status 0 ends the exchange. With 1 as the third
// argument, a line is printed per record, and a totalFileCnt of 0 shows as UNKNOWN.
TEST_F(CollOprStat, RmCollServesProgressRepliesUntilTheFinalStatus)
{
    scripted_peer peer;
    std::vector<uint32_t> asked;
    peer.play([&asked](scripted_peer& p) {
        p.read_request();
        collOprStat_t first = progress(1, 3, 100, "/z/home/u/c/a");
        p.reply(SYS_SVR_TO_CLI_COLL_STAT, &first, "CollOprStat_PI");
        asked.push_back(p.read_raw_int());
        collOprStat_t second = progress(2, 0, 200, "/z/home/u/c/b");
        p.reply(SYS_SVR_TO_CLI_COLL_STAT, &second, "CollOprStat_PI");
        asked.push_back(p.read_raw_int());
        p.reply(0);
    });
    collInp_t input{};
    std::snprintf(input.collName, sizeof input.collName, "/z/home/u/c");
    testing::internal::CaptureStdout();
    const int status = rcRmColl(peer.conn(), &input, 1);
    const std::string printed = testing::internal::GetCapturedStdout();
    peer.stop();
    EXPECT_EQ(0, status);
    EXPECT_EQ((std::vector<uint32_t>{SYS_CLI_TO_SVR_COLL_STAT_REPLY, SYS_CLI_TO_SVR_COLL_STAT_REPLY}), asked);
    EXPECT_EQ("num files done = 1, totalFileCnt = 3, bytesWritten = 100, last file done: /z/home/u/c/a\n"
              "num files done = 2, totalFileCnt = UNKNOWN, bytesWritten = 200, last file done: /z/home/u/c/b\n",
              printed);
    // The collection removal goes out as request 679.
    EXPECT_EQ(679, peer.requests().at(0).header.intInfo);
}

// With 0 as the third argument nothing is printed. The final -3 is returned, and the caller's own
// input is set to REPLICATE_OPR.
TEST_F(CollOprStat, CollReplSetsTheReplicationTypeAndStaysQuietWithoutVerbose)
{
    scripted_peer peer;
    peer.play([](scripted_peer& p) {
        p.read_request();
        collOprStat_t first = progress(1, 1, 5, "/z/a");
        p.reply(SYS_SVR_TO_CLI_COLL_STAT, &first, "CollOprStat_PI");
        p.read_raw_int();
        p.reply(-3);
    });
    collInp_t input{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(-3, rcCollRepl(peer.conn(), &input, 0));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(REPLICATE_OPR, input.oprType);
}

// The script ends after one progress reply without reading the client's answer. rcRmColl must then
// return a negative status instead of waiting for more.
TEST_F(CollOprStat, PeerGoneDuringProgressEndsTheLoop)
{
    scripted_peer peer;
    peer.play([](scripted_peer& p) {
        p.read_request();
        collOprStat_t first = progress(1, 1, 5, "/z/a");
        p.reply(SYS_SVR_TO_CLI_COLL_STAT, &first, "CollOprStat_PI");
    });
    collInp_t input{};
    EXPECT_LT(rcRmColl(peer.conn(), &input, 0), 0);
}

} // namespace
