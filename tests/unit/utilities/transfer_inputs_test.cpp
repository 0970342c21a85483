// What the upload and download utilities refuse before they move anything:
// an option flag without its text, and a destination the catalog could not
// look up.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <tevra/error_codes.h>
#include <tevra/get_util.h>
#include <tevra/put_util.h>
#include <tevra/target_resolution.h>
#include <tevra/transfer.h>

#include "scripted_catalog.hpp"
#include "temp_dir.hpp"

namespace {

using tevra::test::scripted_peer;

struct null_text_case {
    const char* name;
    int GrixArguments::*flag;
};

// A flag set without its text would add a keyword with a null value (or
// crash on it): refused before any keyword is added.
TEST(transfer_inputs, option_flags_without_their_texts_are_refused)
{
    const null_text_case cases[] = {
        {"resource", &GrixArguments::resource},
        {"physical path", &GrixArguments::physicalPath},
        {"passthrough", &GrixArguments::passthrough},
        {"replica number", &GrixArguments::replNum},
    };
    rcComm_t conn{};
    grixEnv env{};
    for (const null_text_case& c : cases) {
        SCOPED_TRACE(c.name);
        grixArguments_t options{};
        options.force = 1; // a keyword that would come first
        options.*(c.flag) = 1;
        dataObjInp_t put_input{};
        bulkOprInp_t bulk{};
        grixRestart_t restart{};
        EXPECT_EQ(USER__NULL_INPUT_ERR, initCondForPut(&conn, &env, &options, &put_input, &bulk, &restart));
        EXPECT_EQ(0, put_input.condInput.len);
        EXPECT_EQ(0, bulk.condInput.len);
        clearKeyVal(&put_input.condInput);
        clearKeyVal(&bulk.condInput);

        dataObjInp_t get_input{};
        EXPECT_EQ(USER__NULL_INPUT_ERR, initCondForGet(&conn, &options, &get_input, &restart));
        EXPECT_EQ(0, get_input.condInput.len);
        clearKeyVal(&get_input.condInput);
    }
}

struct lookup_case {
    const char* name;
    int stat_reply;
    int expected;
};

// Only "does not exist" lets target resolution go on without its
// destination: any other failure of the look-up (no permission, a lost
// connection) would otherwise be taken for a missing destination and make
// one.
TEST(transfer_inputs, a_failed_destination_look_up_ends_target_resolution)
{
    tevra::test::prepare_client_tables();
    tevra_test::temp_dir dir;
    dir.write("file", "x");
    const std::string local = dir.path() + "/file";
    const lookup_case cases[] = {
        {"missing destination", USER_FILE_DOES_NOT_EXIST, 0},
        {"no permission", CAT_NO_ACCESS_PERMISSION, CAT_NO_ACCESS_PERMISSION},
        {"refused call", SYS_NO_API_PRIV, SYS_NO_API_PRIV},
    };
    for (const lookup_case& c : cases) {
        SCOPED_TRACE(c.name);
        grixPathInp_t paths{};
        ASSERT_EQ(0, addSrcInPath(&paths, local.c_str()));
        ASSERT_EQ(OBJ_LOCAL_FILE, parseLocalPath(&paths.srcPath[0]));
        paths.destPath = static_cast<grixPath_t*>(std::calloc(1, sizeof(grixPath_t)));
        ASSERT_NE(nullptr, paths.destPath);
        std::strcpy(paths.destPath->inPath, "/z/home/u/target");
        std::strcpy(paths.destPath->resolvedPath, "/z/home/u/target");
        scripted_peer peer;
        const int reply = c.stat_reply;
        peer.play([reply](scripted_peer& p) {
            p.read_request(); // the stat of the destination
            p.reply(reply);
        });
        EXPECT_EQ(c.expected, resolveGrixTarget(peer.conn(), &paths, PUT_OPR));
        peer.stop();
        if (c.expected == 0) {
            EXPECT_STREQ("/z/home/u/target", paths.targPath[0].resolvedPath);
            EXPECT_EQ(OBJ_DATA, paths.targPath[0].objType);
        }
        clearGrixPathInp(&paths);
    }
}

} // namespace
