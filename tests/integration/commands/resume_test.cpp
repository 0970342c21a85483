// Interrupted, resumed and retried uploads and downloads: a run that says
// it is done leaves the trees equal byte for byte, and a resumed run
// removes only what the interrupted run itself left.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using tevra_test::command_fixture;
using tevra_test::read_tree;
using tevra_test::run_result;
using tevra_test::tree_contents;
using tevra_test::write_tree;

// The library ends the program as a kill would, right after its Nth file
// moved and before anything records it.
std::string exit_after(int files) { return "TEVRA_TEST_EXIT_AFTER_FILES=" + std::to_string(files); }
constexpr int killed = 137;
// Files above 1 MiB then go through a portal.
const std::string small_single_buffer = "TEVRA_MAXIMUM_SIZE_FOR_SINGLE_BUFFER_IN_MEGABYTES=1";

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// How a command line names the sources: one tree, or a file before two
// directories.
struct source_shape {
    const char* name;
    std::vector<std::string> sources;
    std::vector<int> kill_points; // the first file, the middle of the first directory, the start of the second
};

const source_shape shapes[] = {
    {"one tree", {"src"}, {1, 3, 5}},
    {"a file before two directories", {"src/z", "src/d1", "src/d2"}, {1, 3, 6}},
};

// One interrupted run and the run that finishes it.
struct resume_case {
    const source_shape* shape;
    int kill_at;
    bool existing;       // the destination exists before the first run (else that run makes it)
    bool absolute_first; // the first run types the destination absolute, the second relative
    std::string trace;

    // The sources go into a collection (directory) of their own name only
    // when one tree goes into a destination that existed.
    bool into_own() const { return shape->sources.size() == 1 && existing; }
};

// Every kill point, with the destination existing and made by the run, and
// typed relative then absolute and the other way round. Several sources
// need a destination that exists.
std::vector<resume_case> resume_cases()
{
    std::vector<resume_case> cases;
    for (const source_shape& shape : shapes) {
        for (const int kill_at : shape.kill_points) {
            for (const bool existing : {false, true}) {
                for (const bool absolute_first : {false, true}) {
                    if (shape.sources.size() > 1 && !existing) {
                        continue;
                    }
                    cases.push_back({&shape, kill_at, existing, absolute_first,
                                     std::string(shape.name) + ", killed at file " + std::to_string(kill_at) +
                                         (existing ? ", destination existing" : ", destination made by the run") +
                                         (absolute_first ? ", typed absolute then relative"
                                                         : ", typed relative then absolute")});
                }
            }
        }
    }
    return cases;
}

class resume : public command_fixture {
  protected:
    void SetUp() override
    {
        command_fixture::SetUp();
        // Walked as d1/a d1/b d1/c d1/d d2/e d2/f d2/g z.
        write_tree(src(), {{"d1/a", "alpha\n"},
                           {"d1/b", "bravo\n"},
                           {"d1/c", "charlie\n"},
                           {"d1/d", "delta\n"},
                           {"d2/e", "echo\n"},
                           {"d2/f", "foxtrot\n"},
                           {"d2/g", "golf\n"},
                           {"z", "zulu\n"}});
    }

    std::string src() const { return work() + "/src"; }
    std::string restart_file() const { return work() + "/restart"; }

    // The collection downloaded into a fresh local directory.
    tree_contents grid_tree(const std::string& collection)
    {
        const std::string local = work() + "/compare-" + std::to_string(++compared_);
        const run_result got = run("vget", {"-r", collection, local});
        EXPECT_EQ(0, got.exit_code) << collection << ": " << got.err;
        return got.exit_code == 0 ? read_tree(local) : tree_contents{};
    }

    // args, then sources, then the destination typed relative to the
    // working directory (or collection) or absolute.
    std::vector<std::string> command(const std::vector<std::string>& args, const source_shape& shape,
                                     const std::string& relative, const std::string& absolute, bool typed_absolute)
    {
        std::vector<std::string> line = args;
        line.insert(line.end(), shape.sources.begin(), shape.sources.end());
        line.push_back(typed_absolute ? absolute : relative);
        return line;
    }

  private:
    int compared_ = 0;
};

TEST_F(resume, a_killed_upload_run_again_uploads_every_file_once)
{
    int n = 0;
    for (const resume_case& c : resume_cases()) {
        SCOPED_TRACE(c.trace);
        const std::string dest = "up" + std::to_string(++n);
        if (c.existing) {
            ASSERT_EQ(0, run("vmkdir", {dest}).exit_code);
        }
        const std::string absolute = home_collection() + "/" + dest;
        const std::vector<std::string> options = {"-r", "-X", restart_file()};
        const run_result first =
            run("vput", command(options, *c.shape, dest, absolute, c.absolute_first), {exit_after(c.kill_at)});
        ASSERT_EQ(killed, first.exit_code) << first.err;
        ASSERT_TRUE(fs::exists(restart_file()));
        const run_result again = run("vput", command(options, *c.shape, dest, absolute, !c.absolute_first));
        ASSERT_EQ(0, again.exit_code) << again.err;
        EXPECT_EQ("", again.err);
        EXPECT_FALSE(fs::exists(restart_file()));
        EXPECT_EQ(read_tree(src()), grid_tree(c.into_own() ? dest + "/src" : dest));
    }
}

TEST_F(resume, a_killed_download_run_again_downloads_every_file_once_and_leaves_no_partial_file)
{
    ASSERT_EQ(0, run("vput", {"-r", "src"}).exit_code);
    int n = 0;
    for (const resume_case& c : resume_cases()) {
        SCOPED_TRACE(c.trace);
        const std::string dest = "down" + std::to_string(++n);
        const std::string absolute = work() + "/" + dest;
        if (c.existing) {
            fs::create_directories(absolute);
        }
        const std::vector<std::string> options = {"-r", "-X", restart_file()};
        const run_result first =
            run("vget", command(options, *c.shape, dest, absolute, c.absolute_first), {exit_after(c.kill_at)});
        ASSERT_EQ(killed, first.exit_code) << first.err;
        const run_result again = run("vget", command(options, *c.shape, dest, absolute, !c.absolute_first));
        ASSERT_EQ(0, again.exit_code) << again.err;
        EXPECT_EQ("", again.err);
        EXPECT_FALSE(fs::exists(restart_file()));
        // Equal trees: no file missing, none twice, no partial file of the
        // killed download left beside its target.
        EXPECT_EQ(read_tree(src()), read_tree(absolute + (c.into_own() ? "/src" : "")));
    }
}

// A bulk upload killed after its batch arrived but before its record said
// so sends that batch again over what arrived.
TEST_F(resume, a_killed_bulk_upload_run_again_sends_the_unrecorded_batch_again)
{
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "destination existing" : "destination made by the run");
        const std::string dest = existing ? "bulk-into" : "bulk-made";
        if (existing) {
            ASSERT_EQ(0, run("vmkdir", {dest}).exit_code);
        }
        const std::vector<std::string> line = {"-b", "-r", "-X", restart_file(), "src", dest};
        ASSERT_EQ(killed, run("vput", line, {exit_after(1)}).exit_code);
        const run_result again = run("vput", line);
        ASSERT_EQ(0, again.exit_code) << again.err;
        EXPECT_FALSE(fs::exists(restart_file()));
        EXPECT_EQ(read_tree(src()), grid_tree(existing ? dest + "/src" : dest));
    }
}

// A restart file that belongs to another command, or that an earlier
// version wrote without saying where its targets lay, is refused before
// anything moves: resuming it could skip work or write elsewhere.
TEST_F(resume, restart_files_of_another_command_or_an_earlier_format_are_refused)
{
    ASSERT_EQ(killed, run("vput", {"-r", "-X", restart_file(), "src", "planned"}, {exit_after(1)}).exit_code);
    const std::string earlier = work() + "/earlier";
    write_tree(work(), {{"earlier", "{\"format\":\"tevra-collection-restart\",\"version\":1,\"operation\":"
                                    "\"nonBulkOpr\",\"done\":2,\"collection\":\"/x\",\"last_done\":\"/x/b\"}\n"}});
    struct refusal_case {
        const char* name;
        std::vector<std::string> args;
        const char* why;
        const char* not_made; // a collection the command would have made, or ""
    };
    const refusal_case cases[] = {
        {"another destination", {"-r", "-X", restart_file(), "src", "elsewhere"}, "belongs to another command",
         "elsewhere"},
        {"other sources", {"-r", "-X", restart_file(), "src/d1", "planned"}, "belongs to another command", ""},
        {"an earlier format", {"-r", "-X", earlier, "src", "other"}, "written by an earlier version", "other"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result refused = run("vput", c.args);
        EXPECT_EQ(3, refused.exit_code);
        EXPECT_EQ(1u, count_of(refused.err, "RESTART_OPR_FAILED")) << refused.err;
        EXPECT_EQ(1u, count_of(refused.err, c.why)) << refused.err;
        if (*c.not_made) {
            EXPECT_NE(0, run("vls", {c.not_made}).exit_code) << "nothing was made";
        }
    }
    EXPECT_TRUE(fs::exists(restart_file())) << "a refused record is kept for its own command";
}

// An upload whose very first file fails part-way (the server drops the
// connection inside it) leaves a partial object the next run replaces.
TEST_F(resume, a_failure_inside_the_first_file_resumes)
{
    write_tree(src(), {{"d1/a", std::string(2 * 1048576, 'a')}});
    restart_with_fault("connection_drop=1048576");
    const std::vector<std::string> line = {"-r", "-X", restart_file(), "src", "first"};
    const run_result failed = run("vput", line, {small_single_buffer});
    ASSERT_EQ(3, failed.exit_code) << failed.err;
    restart_with_fault("");
    const run_result again = run("vput", line, {small_single_buffer});
    ASSERT_EQ(0, again.exit_code) << again.err;
    EXPECT_EQ(read_tree(src()), grid_tree("first"));
}

// What the interrupted run refused to overwrite is not its own: the
// resumed run refuses it again and leaves it as it was.
TEST_F(resume, a_resumed_run_leaves_alone_what_the_first_run_refused_to_overwrite)
{
    ASSERT_EQ(0, run("vmkdir", {"-p", "kept/src/d1"}).exit_code);
    write_tree(work(), {{"theirs", "theirs\n"}});
    ASSERT_EQ(0, run("vput", {"theirs", "kept/src/d1/b"}).exit_code);
    write_tree(work(), {{"back/grid/d1/b", "mine\n"}});
    ASSERT_EQ(0, run("vput", {"-r", "src", "grid"}).exit_code);

    struct refusal_case {
        const char* name;
        const char* program;
        std::vector<std::string> args;
        std::string grid_object; // the object that must stay, or empty
        std::string local_file;  // the local file that must stay, or empty
        std::string kept;
    };
    const refusal_case cases[] = {
        {"upload", "vput", {"-r", "-X", restart_file(), "src", "kept"}, "kept/src/d1/b", "", "theirs\n"},
        {"download", "vget", {"-r", "-X", restart_file(), "grid", "back"}, "", work() + "/back/grid/d1/b",
         "mine\n"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* attempt : {"first run", "resumed run"}) {
            SCOPED_TRACE(attempt);
            const run_result refused = run(c.program, c.args);
            EXPECT_EQ(3, refused.exit_code);
            EXPECT_EQ(1u, count_of(refused.err, "OVERWRITE_WITHOUT_FORCE_FLAG")) << refused.err;
        }
        if (!c.grid_object.empty()) {
            const std::string copy = work() + "/copy-of-kept";
            ASSERT_EQ(0, run("vget", {c.grid_object, copy}).exit_code);
            EXPECT_EQ(c.kept, file_text(copy));
        }
        else {
            EXPECT_EQ(c.kept, file_text(c.local_file));
        }
        fs::remove(restart_file());
    }
}

// --retries needs a restart file and is refused before anything moves; a
// permanent failure is reported once, not retried.
TEST_F(resume, retries_are_refused_without_a_restart_file_and_permanent_failures_are_not_retried)
{
    ASSERT_EQ(0, run("vput", {"src/z", "existing"}).exit_code);
    struct retry_case {
        const char* name;
        const char* program;
        std::vector<std::string> args;
        int exit_code;
        const char* message;
        std::string must_not_exist; // local path, or a collection-relative object
    };
    const retry_case cases[] = {
        // Options that do not fit together are bad options.
        {"upload without a restart file", "vput", {"--retries", "2", "src/z", "fresh"}, 1,
         "--retries needs a restart file", "fresh"},
        {"download without a restart file", "vget", {"--retries", "2", "existing", "fetched"}, 1,
         "--retries needs a restart file", work() + "/fetched"},
        {"an object that exists", "vput", {"--retries", "2", "-X", restart_file(), "src/z", "existing"}, 3,
         "OVERWRITE_WITHOUT_FORCE_FLAG", ""},
    };
    for (const retry_case& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result r = run(c.program, c.args);
        EXPECT_EQ(c.exit_code, r.exit_code);
        EXPECT_EQ(1u, count_of(r.err, c.message)) << r.err;
        EXPECT_EQ(std::string::npos, r.out.find("Retry")) << r.out;
        if (c.must_not_exist.empty()) {
            continue;
        }
        if (c.must_not_exist[0] == '/') {
            EXPECT_FALSE(fs::exists(c.must_not_exist));
        }
        else {
            EXPECT_NE(0, run("vls", {c.must_not_exist}).exit_code);
        }
    }
}

// A download that fails keeps the old local file it would have replaced,
// also with a large-file restart file (here the object is too small for a
// restart record), however early the transfer breaks.
TEST_F(resume, a_failed_download_with_force_keeps_the_old_local_file)
{
    // Above the server's single-buffer limit: the bytes come through a portal.
    write_tree(work(), {{"big", std::string(32 * 1048576 + 1, 'n')}});
    ASSERT_EQ(0, run("vput", {"big"}).exit_code);
    struct failure_case {
        const char* name;
        const char* fault;
        std::vector<std::string> args;
    };
    const failure_case cases[] = {
        {"dropped after the first chunk", "connection_drop=1", {}},
        {"dropped part-way", "portal_stream_drop=1048576", {}},
        {"dropped part-way over one stream", "portal_stream_drop=1048576", {"-N", "1"}},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        restart_with_fault(c.fault);
        const std::string local = work() + "/old";
        write_tree(work(), {{"old", "old contents\n"}});
        std::vector<std::string> args = {"-f", "--lfrestart", work() + "/big.restart"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"big", local});
        const run_result failed = run("vget", args);
        EXPECT_EQ(3, failed.exit_code) << failed.err;
        EXPECT_TRUE(file_text(local) == "old contents\n");
        EXPECT_FALSE(fs::exists(work() + "/.old.tevra-partial"));
    }
}

// A killed download leaves its partial file under a name the next download
// of the same target finds and removes.
TEST_F(resume, the_next_download_removes_the_partial_file_a_killed_one_left)
{
    ASSERT_EQ(0, run("vput", {"src/z", "zulu"}).exit_code);
    const run_result first = run("vget", {"zulu", "z.copy"}, {exit_after(1)});
    ASSERT_EQ(killed, first.exit_code) << first.err;
    EXPECT_TRUE(fs::exists(work() + "/.z.copy.tevra-partial"));
    EXPECT_FALSE(fs::exists(work() + "/z.copy"));
    const run_result again = run("vget", {"zulu", "z.copy"});
    ASSERT_EQ(0, again.exit_code) << again.err;
    EXPECT_EQ("zulu\n", file_text(work() + "/z.copy"));
    EXPECT_FALSE(fs::exists(work() + "/.z.copy.tevra-partial"));
}

} // namespace
