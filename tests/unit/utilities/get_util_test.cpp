// The download walk against a scripted catalog that sends names no file
// may be given: nothing is written outside the target.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <tevra/error_codes.h>
#include <tevra/failure_report.h>
#include <tevra/get_util.h>

#include "scripted_catalog.hpp"
#include "temp_dir.hpp"

namespace {

using tevra::test::scripted_peer;
using namespace tevra::test::catalog;

TEST(get_util, names_from_the_server_never_leave_the_target)
{
    tevra::test::prepare_client_tables();
    tevra_test::temp_dir dir;
    // The target lies two levels below the temporary directory, so a name that climbs out of it
    // would land in a place the final listing still sees.
    const std::string target = dir.mkdir("target/inner");
    scripted_peer peer;
    // The peer answers in this order: the collection's stat, the sub-collection query, one page of
    // data objects, then one get.
    peer.play([](scripted_peer& p) {
        p.read_request();
        reply_collection_stat(p);
        p.read_request();
        // No rows here means the walk finds data objects only, so every name reaches the checks.
        p.reply(CAT_NO_ROWS_FOUND); // no sub-collections
        p.read_request();
        // Of these six names, five are refused: "../evil", "a/b", "..", "." and the empty name.
        // Only "ok" names a plain file inside the target.
        reply_page(p, {data_rows({{"/z/c", "../evil", "1", "0", "1", "4"},
                                  {"/z/c", "a/b", "2", "0", "1", "4"},
                                  {"/z/c", "..", "3", "0", "1", "4"},
                                  {"/z/c", ".", "4", "0", "1", "4"},
                                  {"/z/c", "", "5", "0", "1", "4"},
                                  {"/z/c", "ok", "6", "0", "1", "5"}}),
                       0});
        // Only one get reaches the peer, so none of the refused names caused a request. The file's
        // bytes travel in the reply itself.
        p.read_request(); // the get of "ok", answered in the reply
        portalOprOut_t out{};
        p.reply(0, &out, "PortalOprOut_PI", nullptr, GRIX_API_REPLY_T, "hello");
    });
    grixArguments_t options{};
    options.recursive = 1;
    dataObjInp_t doi{};
    grixRestart_t restart{};
    rcComm_t* conn = peer.conn();
    // The failure count is process-wide and cumulative, so the test compares a difference.
    const unsigned long before = grixFailureCount();
    char source[] = "/z/c";
    // getCollUtil takes a writable char*, so the target path is copied into a terminated buffer.
    std::vector<char> local(target.begin(), target.end());
    local.push_back('\0');
    // The walk finishes with "ok" written, yet it still returns the path error for the refused
    // names.
    EXPECT_EQ(USER_INPUT_PATH_ERR, getCollUtil(&conn, source, local.data(), nullptr, &options, &doi, &restart));
    // Stopped before the checks so that the whole script has played.
    peer.stop();
    // One failure for each of the five refused names.
    EXPECT_EQ(5u, grixFailureCount() - before);
    // Only "ok" was written, inside the target; nothing beside or above it.
    std::vector<std::string> written;
    // The whole temporary directory is listed, not just the target, so a file beside or above the
    // target would show.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        written.push_back(std::filesystem::relative(entry.path(), dir.path()).string());
    }
    std::sort(written.begin(), written.end());
    // Sorted first, because the directory iterator's order is unspecified.
    EXPECT_EQ((std::vector<std::string>{"target", "target/inner", "target/inner/ok"}), written);
    std::ifstream in(target + "/ok");
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ("hello", bytes.str());
    // The walk may have put keywords in doi's condition list.
    clearKeyVal(&doi.condInput);
}

} // namespace
