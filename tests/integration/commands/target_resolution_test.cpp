// Target resolution against tevrad's catalog: one target per source, for
// uploads, downloads, moves and synchronisation.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <tevra/api_table.hpp>
#include <tevra/client_api.h>
#include <tevra/connection.h>
#include <tevra/error_codes.h>
#include <tevra/grix_env.h>
#include <tevra/target_resolution.h>

#include "command_fixture.hpp"

namespace {

using tevra_test::connected_fixture;

// Fixture that builds on a connected session. It makes collection c under the home collection and
// uploads a one-byte local file into it as c/obj, so every test can name them by the relative
// operands "c" and "c/obj".
class target_resolution : public connected_fixture {
  protected:
    void SetUp() override
    {
        connected_fixture::SetUp();
        // An ASSERT that fails inside the base SetUp only returns from that function. This check
        // is what stops the catalog calls below from running on a fixture whose base setup failed.
        if (HasFatalFailure()) {
            return;
        }
        // Kept so the tests can write expected targets as absolute paths, for example home_ +
        // "/c/obj".
        home_ = home_collection();
        ASSERT_EQ(0, mkColl(conn_, (home_ + "/c").c_str()));
        dataObjInp_t inp{};
        // snprintf bounds the write to the fixed objPath buffer.
        std::snprintf(inp.objPath, sizeof inp.objPath, "%s/c/obj", home_.c_str());
        const std::string local = work() + "/obj";
        std::FILE* f = std::fopen(local.c_str(), "w");
        std::fputs("x", f);
        std::fclose(f);
        // Uploads the one-byte file written just above as c/obj; any failure aborts the fixture.
        ASSERT_EQ(0, rcDataObjPut(conn_, &inp, const_cast<char*>(local.c_str())));
        // Releases whatever key-value pairs condInput holds once the put is done.
        clearKeyVal(&inp.condInput);
    }
    // Parses the operands as a command of the given kinds does and resolves.
    int resolve(const std::vector<std::string>& operands, int source_type, int dest_type, int operation,
                std::vector<std::string>& targets)
    {
        // "prog" fills argv[0], so the operands begin at index 1, which is the start index handed
        // to parseCmdLinePath.
        std::vector<std::string> texts = {"prog"};
        texts.insert(texts.end(), operands.begin(), operands.end());
        std::vector<char*> argv;
        for (std::string& t : texts) {
            // argv points into the strings of texts, which is not resized after this loop, so the
            // pointers stay valid until resolve returns.
            argv.push_back(t.data());
        }
        grixPathInp_t paths{};
        int status = parseCmdLinePath(static_cast<int>(argv.size()), argv.data(), 1, &env_, source_type, dest_type,
                                      0, &paths);
        // Resolution runs only after a parse that succeeded; a negative parse status is returned
        // unchanged.
        if (status >= 0) {
            status = resolveGrixTarget(conn_, &paths, operation);
        }
        targets.clear();
        // Takes one target per source from targPath[i].resolvedPath, and only when resolution
        // succeeded. For {"c/obj", "c"}, srcCount is 1 and targets becomes {home + "/c/obj"}; on
        // failure targets stays empty.
        for (int i = 0; status >= 0 && i < paths.srcCount; ++i) {
            targets.push_back(paths.targPath[i].resolvedPath);
        }
        // Frees paths on every way out, after its strings were copied into targets.
        clearGrixPathInp(&paths);
        return status;
    }

    // Absolute home collection of the connected user, set in SetUp.
    std::string home_;
};

// Runs a table of operands through resolve. It then checks that the refused cases made nothing,
// locally or in the catalog, and that an accepted case left c/d as a collection.
TEST_F(target_resolution, one_target_per_source)
{
    const std::string w = work();
    // Local tree: d holds sub, d2 is empty, and e/d shares its last element with d, for the
    // same-name cases.
    std::filesystem::create_directories(w + "/d/sub");
    std::filesystem::create_directories(w + "/d2");
    std::filesystem::create_directories(w + "/e/d");
    // Files named like other sources: "file" twice, and "d" as a file.
    for (const char* name : {"/file", "/d/file", "/d2/d"}) {
        std::FILE* f = std::fopen((w + name).c_str(), "w");
        ASSERT_NE(nullptr, f) << name;
        std::fclose(f);
    }
    // One table row: the operands as typed after the program name, the source and destination
    // kinds, the operation handed to resolveGrixTarget, the expected status and, for status 0
    // only, the expected targets in source order.
    struct resolution_case {
        const char* name;
        std::vector<std::string> operands;
        int source_type;
        int dest_type;
        int operation;
        int status;
        std::vector<std::string> targets;
    };
    const std::string h = home_;
    // Operations 1 and 14 are passed as they stand. With 14, one directory into an existing
    // collection targets the collection itself, but two directories target one sub-collection
    // each. The ~ case expects w + "/d2/admin", so it holds only while the connected user's home
    // ends in admin.
    const resolution_case cases[] = {
        {"an object into an existing collection", {"c/obj", "c"}, OBJ_UNKNOWN, OBJ_UNKNOWN, 1, 0, {h + "/c/obj"}},
        {"an object to a missing path is that path", {"c/obj", "n"}, OBJ_UNKNOWN, OBJ_UNKNOWN, 1, 0, {h + "/n"}},
        {"two objects into a missing path", {"c/obj", "c/obj", "n"}, OBJ_UNKNOWN, OBJ_UNKNOWN, 1,
         USER_FILE_DOES_NOT_EXIST, {}},
        {"a local file into a collection", {w + "/file", "c"}, OBJ_LOCAL_FILE, OBJ_UNKNOWN, 1, 0, {h + "/c/file"}},
        {"a local directory into a collection makes it", {w + "/d", "c"}, OBJ_LOCAL_FILE, OBJ_UNKNOWN, 1, 0,
         {h + "/c/d"}},
        {"synchronising one directory targets the collection itself", {w + "/d", "c"}, OBJ_LOCAL_FILE, OBJ_UNKNOWN,
         14, 0, {h + "/c"}},
        {"a directory into a missing collection fills it", {w + "/d", "fresh"}, OBJ_LOCAL_FILE, OBJ_UNKNOWN, 1, 0,
         {h + "/fresh"}},
        {"two directories make the missing collection", {w + "/d", w + "/d2", "made"}, OBJ_LOCAL_FILE, OBJ_UNKNOWN,
         1, 0, {h + "/made/d", h + "/made/d2"}},
        {"a directory into an object", {w + "/d", "c/obj"}, OBJ_LOCAL_FILE, OBJ_UNKNOWN, 1, USER_INPUT_PATH_ERR, {}},
        {"a collection into a local directory", {"c", w + "/d2"}, OBJ_UNKNOWN, OBJ_LOCAL_FILE, 1, 0, {w + "/d2/c"}},
        {"an object to standard output", {"c/obj", "-"}, OBJ_UNKNOWN, OBJ_LOCAL_FILE, 1, 0, {"-"}},
        {"a collection to standard output", {"c", "-"}, OBJ_UNKNOWN, OBJ_LOCAL_FILE, 1, USER_INPUT_PATH_ERR, {}},
        {"a missing source", {"nothing", "c"}, OBJ_UNKNOWN, OBJ_UNKNOWN, 1, USER_INPUT_PATH_ERR, {}},
        {"the home typed as ~ is named after it", {"~", w + "/d2"}, OBJ_UNKNOWN, OBJ_LOCAL_FILE, 1, 0,
         {w + "/d2/admin"}},
        // Several trees into one missing local directory: refused before
        // anything is made.
        {"two collections into a missing local directory", {"c", "c", w + "/none"}, OBJ_UNKNOWN, OBJ_LOCAL_FILE, 1,
         USER_FILE_DOES_NOT_EXIST, {}},
        {"synchronising two directories into a collection makes one for each", {w + "/d", w + "/d2", "c"},
         OBJ_LOCAL_FILE, OBJ_UNKNOWN, 14, 0, {h + "/c/d", h + "/c/d2"}},
        // Two sources of one name would land on one target: the second
        // would replace the first.
        {"two files of one name into a collection", {w + "/file", w + "/d/file", "c"}, OBJ_LOCAL_FILE, OBJ_UNKNOWN,
         1, USER_INPUT_PATH_ERR, {}},
        {"one object twice into a local directory", {"c/obj", "c/obj", w + "/d2"}, OBJ_UNKNOWN, OBJ_LOCAL_FILE, 1,
         USER_INPUT_PATH_ERR, {}},
        {"two directories of one name into a missing collection", {w + "/d", w + "/e/d", "twice"}, OBJ_LOCAL_FILE,
         OBJ_UNKNOWN, 14, USER_INPUT_PATH_ERR, {}},
        {"a file and a directory of one name", {w + "/d2/d", w + "/d", "c"}, OBJ_LOCAL_FILE, OBJ_UNKNOWN, 1,
         USER_INPUT_PATH_ERR, {}},
        {"several objects to standard output", {"c/obj", "c/obj", "-"}, OBJ_UNKNOWN, OBJ_LOCAL_FILE, 1, 0,
         {"-", "-"}},
        // A trailing "/" names a collection or directory, never a file.
        {"a file into a missing collection typed with /", {w + "/file", "newc/"}, OBJ_LOCAL_FILE, OBJ_UNKNOWN, 1,
         USER_FILE_DOES_NOT_EXIST, {}},
        {"a file into an object typed with /", {w + "/file", "c/obj/"}, OBJ_LOCAL_FILE, OBJ_UNKNOWN, 1,
         USER_FILE_DOES_NOT_EXIST, {}},
        {"an object into a missing directory typed with /", {"c/obj", w + "/newdir/"}, OBJ_UNKNOWN, OBJ_LOCAL_FILE,
         1, USER_FILE_DOES_NOT_EXIST, {}},
        {"an object into a directory typed with /", {"c/obj", w + "/d2/"}, OBJ_UNKNOWN, OBJ_LOCAL_FILE, 1, 0,
         {w + "/d2/obj"}},
    };
    // SCOPED_TRACE puts the case name on every failure reported inside this iteration.
    for (const resolution_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> targets;
        const int status = resolve(c.operands, c.source_type, c.dest_type, c.operation, targets);
        EXPECT_EQ(c.status, status);
        // Targets are compared only for expected successes, since resolve leaves them empty on any
        // failure.
        if (c.status == 0) {
            EXPECT_EQ(c.targets, targets);
        }
    }
    // Refused cases had these local directories as destinations; their absence shows the refusal
    // came before anything was made.
    for (const char* never_made : {"/none", "/newdir"}) {
        EXPECT_FALSE(std::filesystem::exists(w + never_made)) << never_made;
    }
    // The same check for the catalog: the collections named by refused cases must still be
    // missing, as getGrixObjType reports.
    for (const char* never_made : {"/twice", "/newc"}) {
        grixPath_t missing{};
        std::snprintf(missing.resolvedPath, sizeof missing.resolvedPath, "%s%s", home_.c_str(), never_made);
        EXPECT_EQ(STATE_MISSING, getGrixObjType(conn_, &missing)) << never_made;
        clearGrixPath(&missing);
    }
    // The accepted cases that put d into c leave c/d behind; getGrixObjType fills objType, which
    // must show a collection.
    grixPath_t made{};
    std::snprintf(made.resolvedPath, sizeof made.resolvedPath, "%s/c/d", home_.c_str());
    EXPECT_EQ(STATE_PRESENT, getGrixObjType(conn_, &made));
    EXPECT_EQ(OBJ_COLLECTION, made.objType);
    clearGrixPath(&made);
}

// The programs refuse those command lines before they make or move
// anything, with exit code 3 and the reason.
TEST_F(target_resolution, refused_command_lines_make_and_move_nothing)
{
    const std::string w = work();
    // Local sources: a/same and b/same share a file name, and one stands alone.
    tevra_test::write_tree(w, {{"a/same", "first"}, {"b/same", "second"}, {"one", "1"}});
    // An empty c3, so the would-be targets c3/same and c3/obj can be checked for absence.
    ASSERT_EQ(0, mkColl(conn_, (home_ + "/c3").c_str()));
    // One refused command line; an empty grid_never or local_never skips that check.
    struct refusal {
        const char* program;
        std::vector<std::string> args;
        int exit_code; // 1: a bad option
        const char* err;
        std::string grid_never;  // must not exist afterwards
        std::string local_never; // the same on this machine
    };
    // The first row expects exit code 1 for an option error, and every other row expects exit code
    // 3. The expected text names the error and its number.
    const refusal cases[] = {
        {"vcp", {"c", "copy"}, 1, "USER_INPUT_OPTION_ERR (-318000)", home_ + "/copy", ""},
        {"vput", {w + "/one", "newc/"}, 3, "USER_FILE_DOES_NOT_EXIST (-310000)", home_ + "/newc", ""},
        {"vput", {"-f", w + "/a/same", w + "/b/same", "c3"}, 3, "USER_INPUT_PATH_ERR (-317000)",
         home_ + "/c3/same", ""},
        {"vcp", {"-f", "c/obj", "c/obj", "c3"}, 3, "USER_INPUT_PATH_ERR (-317000)", home_ + "/c3/obj", ""},
        {"vget", {"-f", "c/obj", "c/obj", w + "/b"}, 3, "USER_INPUT_PATH_ERR (-317000)", "", w + "/b/obj"},
        {"vrsync", {w + "/a/same", w + "/b/same", "v:c3"}, 3, "USER_INPUT_PATH_ERR (-317000)", home_ + "/c3/same",
         ""},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + testing::PrintToString(c.args));
        // result carries the program's exit code and the error text checked below.
        const tevra_test::run_result result = run(c.program, c.args);
        EXPECT_EQ(c.exit_code, result.exit_code) << result.err;
        // The error text must contain the code's name and number, for example USER_INPUT_PATH_ERR
        // (-317000).
        EXPECT_NE(std::string::npos, result.err.find(c.err)) << result.err;
        // Only rows with a catalog target check it; the path is copied into resolvedPath with a
        // bounded snprintf.
        if (!c.grid_never.empty()) {
            grixPath_t never{};
            std::snprintf(never.resolvedPath, sizeof never.resolvedPath, "%s", c.grid_never.c_str());
            EXPECT_EQ(STATE_MISSING, getGrixObjType(conn_, &never)) << c.grid_never;
            clearGrixPath(&never);
        }
        // Only rows with a local target check that it was never created.
        if (!c.local_never.empty()) {
            EXPECT_FALSE(std::filesystem::exists(c.local_never)) << c.local_never;
        }
    }
}

TEST_F(target_resolution, composed_targets_that_do_not_fit_fail)
{
    // A collection whose name and the source's element together pass the
    // buffer.
    std::string deep = home_;
    // Each step adds 101 characters, and the loop stops once another step would reach 950, so deep
    // ends between 849 and 949 characters. For example, a home of 20 characters grows by nine
    // steps to 929.
    while (deep.size() + 101 < 950) {
        deep += "/" + std::string(100, 'd');
    }
    // mkCollR makes each level of deep below home_.
    ASSERT_EQ(0, mkCollR(conn_, home_.c_str(), deep.c_str()));
    // A 200-character file name: joined as "/" + name to a 929-character collection, it gives 1130
    // characters.
    const std::string long_name = work() + "/" + std::string(200, 'f');
    std::FILE* f = std::fopen(long_name.c_str(), "w");
    std::fclose(f);
    std::vector<std::string> targets;
    // The collection alone was accepted by mkCollR; only the composed target must fail, with
    // USER_PATH_EXCEEDS_MAX.
    EXPECT_EQ(USER_PATH_EXCEEDS_MAX, resolve({long_name, deep}, OBJ_LOCAL_FILE, OBJ_UNKNOWN, 1, targets));
}

TEST_F(target_resolution, a_redirect_moves_only_to_another_host_and_keeps_the_restart_settings)
{
    // The object made in SetUp is the one both redirects are asked about.
    dataObjInp_t inp{};
    std::snprintf(inp.objPath, sizeof inp.objPath, "%s/c/obj", home_.c_str());
    rcComm_t* before = conn_;
    // conn_ already reaches the host the server names, so the call succeeds and the pointer must
    // stay the same.
    EXPECT_EQ(0, redirectConnToRescSvr(&conn_, &inp, &env_, 0));
    EXPECT_EQ(before, conn_) << "the server names the host the connection reaches";

    // Reached by another name, the connection moves to the one the server
    // names, with what was set on it.
    rErrMsg_t error{};
    // A second session, reached through "localhost" instead and logged in before the redirect.
    rcComm_t* other = rcConnect("localhost", env_.grixPort, env_.grixUserName, env_.grixZone, 0, &error);
    ASSERT_NE(nullptr, other) << error.msg;
    ASSERT_EQ(0, clientLogin(other, nullptr, nullptr));
    // Restart settings are put on the old connection so they can be found again on the one the
    // redirect yields.
    other->fileRestart.flags = FILE_RESTART_ON;
    std::snprintf(other->fileRestart.infoFile, sizeof other->fileRestart.infoFile, "/tmp/record");
    inp.oprType = 2;
    // Called with oprType 2 this time; other is passed by address and must afterwards name host
    // 127.0.0.1.
    EXPECT_EQ(0, redirectConnToRescSvr(&other, &inp, &env_, 0));
    EXPECT_STREQ("127.0.0.1", other->host);
    EXPECT_EQ(FILE_RESTART_ON, other->fileRestart.flags);
    EXPECT_STREQ("/tmp/record", other->fileRestart.infoFile);
    grixPath_t stat{};
    std::snprintf(stat.resolvedPath, sizeof stat.resolvedPath, "%s/c/obj", home_.c_str());
    // The new connection must be able to stat the object, which shows it is usable after the move.
    EXPECT_EQ(STATE_PRESENT, getGrixObjType(other, &stat));
    clearGrixPath(&stat);
    // Disconnects whichever connection other points to after the redirect.
    rcDisconnect(other);
}

} // namespace
