// Replication of a whole collection by the server, with its progress replies.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>

#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/key_value.h>

#include "command_fixture.hpp"

namespace {

using tevra_test::connected_fixture;
using tevra_test::run_result;
using tevra_test::write_tree;

// Every test here gets conn_ already logged in from the fixture. replicate takes its connection as
// an argument, so the same helper also works on a second user's connection.
class collection_replication : public connected_fixture {
  protected:
    // files_done stays at -1 when the final call leaves no status record. progress_replies counts
    // how many times the server asked the client to fetch again.
    struct outcome {
        int status = 0;
        int progress_replies = 0;
        int files_done = -1; // of the final reply
    };

    // Replicates collection to resource over conn, answering each progress
    // reply as the client must.
    static outcome replicate(rcComm_t* conn, const std::string& collection, const std::string& resource)
    {
        // Zero-initialising leaves condInput empty before the one key is added. snprintf cuts an
        // overlong name to fit collName and still ends it with a NUL.
        collInp_t inp{};
        std::snprintf(inp.collName, sizeof(inp.collName), "%s", collection.c_str());
        addKeyVal(&inp.condInput, DEST_RESC_NAME_KW, resource.c_str());
        collOprStat_t* stat = nullptr;
        outcome result;
        // The first call may answer with the progress status instead of a final one. The loop
        // below then takes over.
        result.status = _rcCollRepl(conn, &inp, &stat);
        // Each progress answer is counted and the next reply is fetched. The first status that is
        // not the progress code ends the loop and becomes result.status.
        while (result.status == SYS_SVR_TO_CLI_COLL_STAT) {
            ++result.progress_replies;
            // The previous reply's record is freed before each fetch. Resetting the pointer means
            // a fetch that returns no record leaves it null, so files_done keeps -1.
            std::free(stat);
            stat = nullptr;
            result.status = _cliGetCollOprStat(conn, &stat);
        }
        if (stat != nullptr) {
            result.files_done = stat->filesCnt;
        }
        std::free(stat);
        clearKeyVal(&inp.condInput);
        return result;
    }
};

TEST_F(collection_replication, every_object_of_the_tree_gets_a_replica_with_progress_on_the_way)
{
    std::map<std::string, std::string> files;
    for (int i = 0; i < 300; ++i) {
        files["f" + std::to_string(i)] = std::to_string(i);
    }
    files["sub/g"] = "g";
    write_tree(work() + "/many", files);
    const run_result put = run("vput", {"-b", "-r", "many"});
    ASSERT_EQ(0, put.exit_code) << put.err;

    const std::string collection = home_collection() + "/many";
    const outcome first = replicate(conn_, collection, "secondResc");
    EXPECT_EQ(0, first.status);
    EXPECT_GT(first.progress_replies, 0);
    // 300 top-level files plus sub/g make 301.
    EXPECT_EQ(301, first.files_done);
    std::string listings;
    // Objects in sub are listed by their own call. Matching "secondResc" across both listings then
    // counts one hit per replicated object.
    for (const std::string& listed : {collection, collection + "/sub"}) {
        const run_result listing = run("vls", {"-l", listed});
        ASSERT_EQ(0, listing.exit_code) << listing.err;
        listings += listing.out;
    }
    const std::regex on_second("secondResc");
    EXPECT_EQ(301, std::distance(std::sregex_iterator(listings.begin(), listings.end(), on_second),
                                 std::sregex_iterator()))
        << listings;

    // Replicas already there count as done.
    const outcome again = replicate(conn_, collection, "secondResc");
    EXPECT_EQ(0, again.status);
    EXPECT_EQ(301, again.files_done);
    // An unknown destination resource gives a negative status rather than zero.
    EXPECT_LT(replicate(conn_, collection, "noSuchResc").status, 0);
}

TEST_F(collection_replication, an_ordinary_user_replicates_only_his_own_trees)
{
    // carol is created as an ordinary user. "mine" below is made by the admin in the admin's own
    // home.
    ASSERT_EQ(0, add_user("carol", admin_password()).exit_code);
    ASSERT_EQ(0, run("vmkdir", {"mine"}).exit_code);
    rErrMsg_t error{};
    // carol connects on her own connection to the same host, port and zone as the fixture's, with
    // her name in place of the admin's.
    rcComm_t* carol = rcConnect(env_.grixHost, env_.grixPort, "carol", env_.grixZone, 0, &error);
    ASSERT_NE(nullptr, carol) << error.msg;
    ASSERT_EQ(0, clientLogin(carol, nullptr, nullptr));
    const std::string zone_path = "/" + zone();
    struct refusal {
        std::string collection;
        int status;
    };
    // Another user's collection answers as one that does not exist.
    const refusal cases[] = {
        {home_collection() + "/mine", CAT_UNKNOWN_COLLECTION},
        {home_collection() + "/absent", CAT_UNKNOWN_COLLECTION},
        {zone_path + "/home", CAT_NO_ACCESS_PERMISSION},
    };
    // Both the admin's existing "mine" and an absent path give CAT_UNKNOWN_COLLECTION to carol, so
    // her answer does not reveal which of them exists.
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.collection);
        EXPECT_EQ(c.status, replicate(carol, c.collection, "secondResc").status);
    }
    // The fixture only closes conn_, so carol's connection is closed here.
    rcDisconnect(carol);
}

} // namespace
