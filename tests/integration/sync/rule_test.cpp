// Rules run by tevrad that make the client upload and download files, and
// client actions that name local paths outside the allowed area.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "command_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using tevra_test::command_fixture;
using tevra_test::run_result;

// Reads the whole file as raw bytes, so callers compare exact contents, including every byte of
// the large buffer.
std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The shared command fixture, unchanged, supplies work(), root(), home_collection(), run() and
// server_log() to these tests.
class rules : public command_fixture {};

TEST_F(rules, a_rule_makes_the_client_upload_and_then_download_a_file)
{
    // The large file goes through a portal, whose own completion report
    // comes in the middle of the rule's dialogue.
    const std::string portal_sized(2 * 1048576 + 1, 'p');
    // The first pass sends 19 bytes, under the 1 MiB limit set below; the second sends 2097153
    // bytes, past it, so only the second takes the portal path.
    for (const std::string& bytes : {std::string("uploaded by a rule\n"), portal_sized}) {
        SCOPED_TRACE(bytes.size());
        std::ofstream(work() + "/up.txt", std::ios::binary) << bytes;
        // Removing the old download makes the later comparison depend on this pass's get alone.
        fs::remove(work() + "/down.txt");
        // Putting the size in the name gives each pass its own object, for example by-rule-19 and
        // by-rule-2097153.
        const std::string object = home_collection() + "/by-rule-" + std::to_string(bytes.size());
        const std::string rule = "*obj = \"" + object +
                                 "\"\n"
                                 "put(*obj, \"up.txt\")\n"
                                 "get(*obj, \"down.txt\")\n"
                                 "writeLine(\"moved *obj for *who\")\n"
                                 "*result = \"done\"";
        // The second argument binds *who to tester; the third asks for *result back, which appears
        // after the writeLine text in the expected output.
        const run_result r = run("vrule", {rule, "*who=tester", "ruleExecOut%*result"},
                                 {"TEVRA_MAXIMUM_SIZE_FOR_SINGLE_BUFFER_IN_MEGABYTES=1"});
        ASSERT_EQ(0, r.exit_code) << r.err;
        EXPECT_EQ("moved " + object + " for tester\n*result: done\n", r.out);
        EXPECT_TRUE(file_bytes(work() + "/down.txt") == bytes);
        // Listing the object shows that the rule's put left it on the server.
        const run_result listing = run("vls", {object});
        EXPECT_EQ(0, listing.exit_code) << listing.err;
    }
}

TEST_F(rules, an_action_naming_a_path_outside_the_allowed_area_is_refused_and_reported)
{
    // The victim file sits one level above the server root, outside the allowed area.
    const std::string outside = root() + "/../outside-victim.txt";
    std::ofstream(outside) << "keep me\n";
    std::ofstream(work() + "/up.txt") << "payload\n";
    const std::string object = home_collection() + "/payload.txt";
    ASSERT_EQ(0, run("vput", {work() + "/up.txt", object}).exit_code);
    // The same file is named twice: once as a resolved absolute path and once as a relative path
    // that climbs out.
    for (const std::string& local : {fs::weakly_canonical(outside).string(), std::string("../outside-victim.txt")}) {
        SCOPED_TRACE(local);
        // forceFlag is passed, so an existing local file by itself is no reason to refuse.
        const run_result r = run("vrule", {"get(\"" + object + "\", \"" + local + "\", \"forceFlag\")"});
        EXPECT_EQ(3, r.exit_code) << r.out << r.err;
        EXPECT_NE(std::string::npos, r.err.find("-310000")) << r.err;
        // The victim keeps its contents, so nothing was written before the refusal.
        EXPECT_EQ("keep me\n", file_bytes(outside));
    }
    EXPECT_NE(std::string::npos, server_log().find("-310000")) << server_log();
}

TEST_F(rules, rules_that_do_not_parse_are_refused_before_anything_runs)
{
    // Each text is refused with exit code 3 and runs nothing.
    for (const char* rule : {"system(\"ls\")", "put(\"/x\"", "*a = unquoted", "writeLine(\"unterminated)"}) {
        SCOPED_TRACE(rule);
        const run_result r = run("vrule", {rule});
        EXPECT_EQ(3, r.exit_code) << r.out << r.err;
    }
}

} // namespace
