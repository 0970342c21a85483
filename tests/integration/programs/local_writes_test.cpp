// Local writes of the programs against tevrad: a download that could not be
// written, to a file or to standard output, is a failure with the system's
// reason, and leaves nothing that looks like a download; a failure of the
// server's storage names the object, not the local file.
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "command_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using tevra_test::run_result;

constexpr int mib = 1048576;
// Files above 1 MiB go through a portal with this setting.
const std::string small_single_buffer = "TEVRA_MAXIMUM_SIZE_FOR_SINGLE_BUFFER_IN_MEGABYTES=1";

class local_writes : public tevra_test::command_fixture {
  protected:
    // Runs a program through the shell, whose line prepares its process
    // (limits, redirections) before it becomes the program.
    run_result run_prepared(const std::string& prepare, const std::string& program,
                            const std::vector<std::string>& args, const std::vector<std::string>& settings = {})
    {
        std::vector<std::string> argv = {"/usr/bin/env", "-C", work()};
        argv.insert(argv.end(), settings.begin(), settings.end());
        argv.insert(argv.end(), {"/bin/sh", "-c", prepare + " exec \"$0\" \"$@\"",
                                 tevra_test::build_dir() + "/bin/" + program});
        argv.insert(argv.end(), args.begin(), args.end());
        return tevra_test::run_program(argv, {}, 120);
    }

    void put_object(const std::string& name, size_t size)
    {
        const std::string local = work() + "/" + name + ".src";
        std::ofstream(local, std::ios::binary) << std::string(size, 'w');
        ASSERT_EQ(0, run("vput", {local, name}).exit_code);
    }

    // "small" travels in the reply, "large" through a portal or over the
    // request connection.
    void put_small_and_large()
    {
        put_object("small", 100000);
        put_object("large", 2 * mib + 5);
    }

    // Whatever lies in the work directory besides the sources.
    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(work())) {
            const std::string name = entry.path().filename().string();
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".src") != 0) {
                names.push_back(name);
            }
        }
        return names;
    }
};

// Every way a download writes (in the reply, over the request connection,
// over portal streams) stops at a file-size limit of 32 KiB the way it stops
// at a full disk: EFBIG in place of ENOSPC.
TEST_F(local_writes, a_download_that_cannot_be_written_fails_with_the_system_reason)
{
    put_small_and_large();
    struct write_case {
        const char* what;
        std::vector<std::string> args;
    };
    const write_case cases[] = {
        {"in the reply", {"small", "small.copy"}},
        {"over the request connection", {"-N", "0", "large", "large.copy"}},
        {"over portal streams", {"-N", "3", "large", "large.copy"}},
    };
    for (const write_case& c : cases) {
        SCOPED_TRACE(c.what);
        const run_result result =
            run_prepared("ulimit -f 64; trap '' XFSZ;", "vget", c.args, {small_single_buffer});
        const std::string local = c.args.back();
        EXPECT_EQ(3, result.exit_code) << result.err;
        EXPECT_EQ("vget: cannot write " + local + ": UNIX_FILE_WRITE_ERR (-513027): File too large; nothing was "
                  "written under " + local + "\n",
                  result.err);
        EXPECT_EQ(std::vector<std::string>{}, leftovers());
    }
}

TEST_F(local_writes, standard_output_that_cannot_be_written_fails)
{
    put_small_and_large();
    struct output_case {
        const char* program;
        std::vector<std::string> args;
        const char* line;
    };
    const output_case cases[] = {
        {"vget", {"small", "-"}, "vget: cannot write standard output: UNIX_FILE_WRITE_ERR (-513028): "},
        {"vget", {"large", "-"}, "vget: cannot write standard output: UNIX_FILE_WRITE_ERR (-513028): "},
        // What a program prints itself is checked as well.
        {"vls", {"-l"}, "vls: cannot write standard output: UNIX_FILE_WRITE_ERR (-513028): "},
    };
    for (const output_case& c : cases) {
        SCOPED_TRACE(c.program + std::string(" ") + c.args.front());
        const run_result result = run_prepared("exec >/dev/full;", c.program, c.args, {small_single_buffer});
        EXPECT_EQ(3, result.exit_code) << result.err;
        EXPECT_EQ(std::string(c.line) + "No space left on device\n", result.err);
    }
}

// The server's vault that cannot take an upload is the server's failure:
// the line names the object, never the local file, which is fine.
TEST_F(local_writes, a_failure_of_the_servers_storage_names_the_object)
{
    tevra_test::server_options limited;
    limited.file_size_limit = 512 * 1024;
    ASSERT_TRUE(restart_server(limited));
    const std::string local = work() + "/upload.bin";
    std::ofstream(local, std::ios::binary) << std::string(mib, 'u');
    for (const char* threads : {"0", "2"}) {
        SCOPED_TRACE(std::string("-N ") + threads);
        const run_result result = run("vput", {"-f", "-N", threads, local, "upload.bin"}, {small_single_buffer});
        EXPECT_EQ(3, result.exit_code) << result.err;
        EXPECT_EQ(0u, result.err.rfind("vput: cannot upload " + home_collection() + "/upload.bin: ", 0)) << result.err;
        EXPECT_EQ(std::string::npos, result.err.find(local)) << result.err;
    }
}

// A download below a local file cannot make its file: one line says so.
TEST_F(local_writes, a_download_below_a_local_file_is_one_line)
{
    put_object("small", 10);
    std::ofstream(work() + "/plain") << "a file, not a directory";
    const run_result result = run("vget", {"small", "plain/copy"});
    EXPECT_EQ(3, result.exit_code);
    EXPECT_EQ("vget: cannot create a file beside plain/copy: UNIX_FILE_OPEN_ERR (-510020): Not a directory\n",
              result.err);
}

// A local directory that cannot be made is said once; nothing is tried
// below it.
TEST_F(local_writes, a_directory_that_cannot_be_made_is_one_line)
{
    tevra_test::write_tree(work() + "/tree", {{"top", "t"}, {"sub/x", "x"}, {"sub/y", "y"}});
    ASSERT_EQ(0, run("vput", {"-r", "tree"}).exit_code);
    tevra_test::write_tree(work() + "/down/tree", {{"sub", "a file where the directory would go"}});
    const run_result result = run("vget", {"-r", "tree", "down"});
    EXPECT_EQ(3, result.exit_code);
    EXPECT_TRUE(std::regex_match(result.err, std::regex("vget: cannot make directory \\S*down/tree/sub: "
                                                        "UNIX_FILE_MKDIR_ERR \\(-520017\\): File exists\n")))
        << result.err;
    EXPECT_TRUE(fs::exists(work() + "/down/tree/top"));
}

} // namespace
