// The user commands against tevrad: trees up and down, bulk batches, resumed
// and retried runs, loops, the working collection, and what a user reads
// when something fails.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using tevra_test::command_fixture;
using tevra_test::read_tree;
using tevra_test::run_result;
using tevra_test::tree_contents;
using tevra_test::write_tree;

// 1048576 is 1024 * 1024, so "4 * mib" is 4 MiB exactly.
constexpr int mib = 1048576;
// Files above this many bytes go through a portal when the client's
// single-buffer limit is set to 1 MiB.
const std::string small_single_buffer = "TEVRA_MAXIMUM_SIZE_FOR_SINGLE_BUFFER_IN_MEGABYTES=1";

// Builds a deterministic, non-repeating-looking fill so a misplaced or dropped byte changes the
// contents. Byte i is seed + (i*131 >> 7); for example i=1 gives seed+1, i=128 gives seed+131,
// wrapping in char. Different seeds shift every byte, so two fills of equal size still differ.
std::string bytes_of(size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(seed + static_cast<char>((i * 131) >> 7));
    }
    return bytes;
}

// Reads the whole file as raw bytes. When the file cannot be opened nothing is inserted and the
// result is empty.
std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Each line is tested with regex_search, so a pattern matches anywhere in a line unless anchored
// with ^. The matched lines keep their order in the text.
std::vector<std::string> lines_matching(const std::string& text, const std::string& pattern)
{
    std::vector<std::string> found;
    const std::regex re(pattern);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, re)) {
            found.push_back(line);
        }
    }
    return found;
}

using commands = command_fixture;

// The same tree is uploaded once plainly and once in bulk, each into its own collection, and must
// come back identical both times.
TEST_F(commands, trees_come_back_name_for_name_and_byte_for_byte)
{
    const std::string tree = work() + "/tree";
    // Names with a space, quote, percent, underscore, backslash and UTF-8 letters test escaping.
    // The trailing slash of "empty dir/" makes write_tree create a directory. big.bin is 32 MiB +
    // 1.
    write_tree(tree, {
                         {"nested/deeper/file.txt", "deep\n"},
                         {"nested/sibling.txt", bytes_of(70000, 'a')},
                         {"empty dir/", ""},
                         {"empty file", ""},
                         {"big.bin", bytes_of(32 * mib + 1, 'b')}, // above the single-buffer limit
                         {"name with spaces.txt", "spaces\n"},
                         {"it's quoted.txt", "quote\n"},
                         {"50% done_x.txt", "percent and underscore\n"},
                         {"back\\slash.txt", "backslash\n"},
                         {"caf\xc3\xa9/na\xc3\xafve.txt", "accents\n"},
                     });
    // read_tree tags directories "dir" and files "file:" plus bytes, so an empty directory and an
    // empty file cannot compare equal.
    const tree_contents original = read_tree(tree);
    for (const char* mode : {"plain", "bulk"}) {
        SCOPED_TRACE(mode);
        const bool bulk = std::string(mode) == "bulk";
        ASSERT_EQ(0, run("vmkdir", {mode}).exit_code);
        std::vector<std::string> args = {"-r"};
        if (bulk) {
            args.push_back("-b");
        }
        args.insert(args.end(), {tree, mode});
        const run_result put = run("vput", args);
        ASSERT_EQ(0, put.exit_code) << put.err;
        // Even a successful upload must print nothing on standard error.
        EXPECT_EQ("", put.err);

        const run_result listing = run("vls", {"-r", std::string(mode) + "/tree"});
        ASSERT_EQ(0, listing.exit_code) << listing.err;
        for (const char* name : {"file.txt", "sibling.txt", "empty file", "big.bin", "it's quoted.txt",
                                 "50% done_x.txt", "back\\slash.txt", "na\xc3\xafve.txt"}) {
            // Listed names are indented by two spaces and end the line. Matching both the indent
            // and the newline rejects a name that is only a prefix of another.
            EXPECT_NE(std::string::npos, listing.out.find(std::string("  ") + name + "\n")) << name << listing.out;
        }
        // An empty local directory must still exist as a collection, shown by its own heading line
        // ending in a colon.
        EXPECT_NE(std::string::npos, listing.out.find(home_collection() + "/" + mode + "/tree/empty dir:\n"));

        const std::string back = work() + "/back-" + mode;
        const run_result get = run("vget", {"-r", std::string(mode) + "/tree", back});
        ASSERT_EQ(0, get.exit_code) << get.err;
        EXPECT_EQ(original, read_tree(back));
    }
}

// Each case records the order of "Bulk upload N files." lines. That order shows where a batch was
// cut by file count, by total size, or by a single file too large to join a batch.
TEST_F(commands, bulk_uploads_split_at_the_file_size_limit_and_send_batches_at_their_thresholds)
{
    struct batch_case {
        const char* name;
        std::map<std::string, std::string> files;
        std::vector<std::string> batches; // "Bulk upload N files." in order
        std::vector<std::string> alone;   // files uploaded one by one
    };
    // 51 one-byte files, one more than a full batch of 50, so the last goes in a second batch.
    std::map<std::string, std::string> fifty_one;
    for (int i = 0; i < 51; ++i) {
        fifty_one["f" + std::to_string(100 + i)] = "x";
    }
    std::map<std::string, std::string> exactly_28_mib;
    std::map<std::string, std::string> one_byte_less;
    // Seven 4 MiB files make 28 MiB exactly. In one_byte_less the seventh is 4 MiB - 1, so the
    // total stays one byte under. f8 shows whether a batch was sent before it.
    for (int i = 1; i <= 7; ++i) {
        exactly_28_mib["f" + std::to_string(i)] = bytes_of(4 * mib, static_cast<char>('a' + i));
        one_byte_less["f" + std::to_string(i)] = bytes_of(i == 7 ? 4 * mib - 1 : 4 * mib, static_cast<char>('a' + i));
    }
    exactly_28_mib["f8"] = "tail";
    one_byte_less["f8"] = "tail";
    // At 4 MiB a file still joins a batch; one byte more goes alone. 51 files split 50 + 1, and 28
    // MiB splits 7 + f8. 28 MiB - 1 keeps all 8 in one batch.
    const batch_case cases[] = {
        {"4 MiB travels in bulk, one byte more alone",
         {{"at-limit", bytes_of(4 * mib, 'l')}, {"above-limit", bytes_of(4 * mib + 1, 'm')}},
         {"Bulk upload 1 files."},
         {"above-limit"}},
        {"the 50th file sends a batch", fifty_one, {"Bulk upload 50 files.", "Bulk upload 1 files."}, {}},
        {"28 MiB send a batch", exactly_28_mib, {"Bulk upload 7 files.", "Bulk upload 1 files."}, {}},
        {"one byte less waits for more", one_byte_less, {"Bulk upload 8 files."}, {}},
    };
    int n = 0;
    for (const batch_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tree = work() + "/batch" + std::to_string(++n);
        write_tree(tree, c.files);
        // With no destination the tree lands under its own last name in the working collection.
        // That is why the download below uses only the filename.
        const run_result put = run("vput", {"-r", "-b", "-v", tree});
        ASSERT_EQ(0, put.exit_code) << put.err;
        std::vector<std::string> batches = lines_matching(put.out, "^Bulk upload");
        EXPECT_EQ(c.batches, batches) << put.out;
        for (const std::string& name : c.alone) {
            // A file sent alone shows as a line of three spaces, its name, and a size in MiB.
            EXPECT_EQ(1u, lines_matching(put.out, "^   " + name + " +[0-9.]+ MiB").size()) << put.out;
        }
        const std::string back = tree + ".back";
        ASSERT_EQ(0, run("vget", {"-r", fs::path(tree).filename().string(), back}).exit_code);
        EXPECT_EQ(read_tree(tree), read_tree(back));
    }
}

TEST_F(commands, an_interrupted_collection_upload_resumes_skipping_exactly_the_finished_files)
{
    const std::string tree = work() + "/tree";
    // c is 2 MiB, above the 1 MiB single-buffer limit set by small_single_buffer, so only c goes
    // through a portal.
    write_tree(tree, {{"a", "first"}, {"b", "second"}, {"c", bytes_of(2 * mib, 'c')}, {"d", "fourth"}, {"e", "fifth"}});
    const std::string restart_file = work() + "/restart.json";
    // c goes through a portal, where the server drops the connection.
    restart_with_fault("connection_drop=1048576");
    const run_result failed = run("vput", {"-r", "-X", restart_file, tree}, {small_single_buffer});
    EXPECT_EQ(3, failed.exit_code);
    EXPECT_NE(std::string::npos, failed.err.find("vput: cannot upload " + home_collection() + "/tree/c: "))
        << failed.err;
    std::ifstream record_file(restart_file);
    const nlohmann::json record = nlohmann::json::parse(record_file, nullptr, false);
    ASSERT_TRUE(record.is_object());
    // The record must count exactly the two files finished before the drop, with b as the last one
    // done.
    EXPECT_EQ(2, record.value("done", -1));
    EXPECT_EQ(home_collection() + "/tree/b", record.value("last_done", ""));

    restart_with_fault("");
    // The resumed run reads the same restart file with the fault switched off.
    const run_result resumed = run("vput", {"-r", "-v", "-X", restart_file, tree}, {small_single_buffer});
    ASSERT_EQ(0, resumed.exit_code) << resumed.err;
    // Exactly a and b are skipped, in that order; c, d and e are uploaded.
    EXPECT_EQ((std::vector<std::string>{"    ---- Skip file " + home_collection() + "/tree/a ----",
                                        "    ---- Skip file " + home_collection() + "/tree/b ----"}),
              lines_matching(resumed.out, "Skip file"));
    EXPECT_EQ(1u, lines_matching(resumed.out, "RESUMING OPERATION").size());
    EXPECT_FALSE(fs::exists(restart_file)) << "a finished run leaves no restart file";
    ASSERT_EQ(0, run("vget", {"-r", "tree", work() + "/back"}).exit_code);
    EXPECT_EQ(read_tree(tree), read_tree(work() + "/back"));
}

// An entry that is gone by the time the walk reaches it is reported, and
// the walk goes on with the others. Here the restart file lives in the tree
// it records: a run resuming a killed one reads the directory with a stale
// temporary twin in it, which its first record renames away before its turn.
TEST_F(commands, an_entry_that_vanishes_during_an_upload_is_reported_and_the_walk_goes_on)
{
    const std::string tree = work() + "/tree";
    write_tree(tree, {{"a", "first"}, {"z", "last"}});
    // The restart file sits inside the tree being uploaded.
    const std::vector<std::string> args = {"-r", "-X", tree + "/restart", tree};
    // TEVRA_TEST_EXIT_AFTER_FILES=1 stops the first run after one file, leaving a restart record
    // behind.
    ASSERT_EQ(137, run("vput", args, {"TEVRA_TEST_EXIT_AFTER_FILES=1"}).exit_code);
    write_tree(tree, {{"restart.new", "stale"}});
    const run_result put = run("vput", args);
    // Exit 3 reports the vanished entry, yet the listing below shows both a and z arrived.
    EXPECT_EQ(3, put.exit_code);
    EXPECT_EQ(1u, lines_matching(put.err, "^vput: vanished during the upload: " + tree + "/restart\\.new: ").size())
        << put.err;
    const run_result listing = run("vls", {"tree"});
    ASSERT_EQ(0, listing.exit_code) << listing.err;
    EXPECT_NE(std::string::npos, listing.out.find("  a\n")) << listing.out;
    EXPECT_NE(std::string::npos, listing.out.find("  z\n")) << listing.out;
}

// A forced bulk upload over a tree already in the grid replaces the bytes of
// every object: those that travel in a batch and one that goes alone.
TEST_F(commands, a_forced_bulk_upload_over_an_existing_tree_replaces_every_object)
{
    const std::string tree = work() + "/tree";
    // big is 4 MiB + 1, one byte above the bulk limit, so it travels alone while a and sub/b go in
    // a batch.
    write_tree(tree, {{"a", "first"}, {"sub/b", "second"}, {"big", bytes_of(4 * mib + 1, 'x')}});
    ASSERT_EQ(0, run("vput", {"-r", "-b", tree}).exit_code);
    // a grows, sub/b shrinks, and big grows by 4 bytes with a different seed. Stale bytes or an
    // old length therefore show up in the comparison.
    write_tree(tree, {{"a", "first, and longer now"}, {"sub/b", "2"}, {"big", bytes_of(4 * mib + 5, 'y')}});
    const run_result forced = run("vput", {"-r", "-b", "-f", tree});
    ASSERT_EQ(0, forced.exit_code) << forced.err;
    EXPECT_EQ("", forced.err);
    ASSERT_EQ(0, run("vget", {"-r", "tree", work() + "/back"}).exit_code);
    EXPECT_EQ(read_tree(tree), read_tree(work() + "/back"));
}

// vget -K compares what it downloaded with the checksum the grid holds: an
// object whose stored bytes were altered in the vault, its size unchanged,
// fails with USER_CHKSUM_MISMATCH and leaves no file behind, whether it came
// in one buffer or through a portal.
TEST_F(commands, a_verified_download_of_an_altered_replica_fails_and_writes_nothing)
{
    struct altered_case {
        const char* name;
        size_t size;
    };
    // 1000 bytes fits one buffer. 2 MiB + 7 is above the 1 MiB limit, so it goes through a portal.
    const altered_case cases[] = {{"in-one-buffer", 1000}, {"through-a-portal", 2 * mib + 7}};
    for (const altered_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string local = work() + "/" + c.name;
        std::ofstream(local, std::ios::binary) << bytes_of(c.size, 'k');
        // The upload uses -k so the grid holds a checksum. The failures test shows a plain upload
        // leaves none, and -K then fails differently.
        ASSERT_EQ(0, run("vput", {"-k", local, c.name}, {small_single_buffer}).exit_code);
        const std::string vault_file = stored_file(c.name);
        // stored_file returns empty when listing fails, so existence is checked before the vault
        // file is touched.
        ASSERT_TRUE(fs::exists(vault_file)) << vault_file;
        ASSERT_EQ(c.size, fs::file_size(vault_file));
        {
            // Opening in and out without truncation keeps the size. The middle byte (500 for 1000
            // bytes, 1048579 for 2 MiB + 7) is replaced by its bitwise complement. The block
            // closes the stream so the write lands before the size is checked.
            std::fstream replica(vault_file, std::ios::in | std::ios::out | std::ios::binary);
            replica.seekg(static_cast<std::streamoff>(c.size / 2));
            const char byte = static_cast<char>(replica.get());
            replica.seekp(static_cast<std::streamoff>(c.size / 2));
            replica.put(static_cast<char>(~byte));
        }
        ASSERT_EQ(c.size, fs::file_size(vault_file));

        const std::string back = local + ".back";
        const run_result got = run("vget", {"-K", c.name, back}, {small_single_buffer});
        EXPECT_EQ(3, got.exit_code) << got.err;
        EXPECT_NE(std::string::npos, got.err.find("USER_CHKSUM_MISMATCH (-314000)")) << got.err;
        // Neither the target nor any sibling carrying the target's name, such as a temporary file,
        // may remain.
        EXPECT_FALSE(fs::exists(back));
        for (const auto& entry : fs::directory_iterator(work())) {
            EXPECT_EQ(std::string::npos, entry.path().filename().string().find(std::string(c.name) + ".back"))
                << entry.path();
        }
    }
}

TEST_F(commands, large_files_resume_after_a_drop_in_both_directions)
{
    const std::string big = work() + "/big.bin";
    {
        std::ofstream out(big, std::ios::binary);
        out << bytes_of(65 * mib, 'z');
    }
    // The upload drops after 40 MiB; the retry reconnects and finishes the
    // file from its restart record, over the request connection.
    restart_with_fault("connection_drop=41943040");
    const std::string record = work() + "/big.restart";
    // --retries 2 lets the client reconnect after the drop. The restart record is gone once the
    // upload finishes.
    const run_result put = run("vput", {"-N", "1", "--lfrestart", record, "--retries", "2", big});
    ASSERT_EQ(0, put.exit_code) << put.err;
    EXPECT_NE(std::string::npos, put.out.find("Retry put successful")) << put.out;
    EXPECT_FALSE(fs::exists(record));

    // A download that drops keeps its partial file only beside its restart
    // record, and says so; the same command finishes it.
    restart_with_fault("portal_stream_drop=41943040");
    const std::string local = work() + "/big.back";
    const run_result dropped = run("vget", {"-N", "1", "--lfrestart", record, "big.bin", local});
    EXPECT_EQ(3, dropped.exit_code);
    EXPECT_NE(std::string::npos, dropped.err.find("stays with its restart file " + record)) << dropped.err;
    EXPECT_TRUE(fs::exists(record));
    restart_with_fault("");
    // The same restart record finishes the partial download without the fault. The result must
    // match the original byte for byte.
    const run_result finished = run("vget", {"-f", "--lfrestart", record, "big.bin", local});
    ASSERT_EQ(0, finished.exit_code) << finished.err;
    EXPECT_NE(std::string::npos, finished.out.find("was restarted successfully")) << finished.out;
    // EXPECT_EQ would print both 65 MiB strings on failure; comparing inside EXPECT_TRUE reports
    // only false.
    EXPECT_TRUE(file_bytes(big) == file_bytes(local));

    // Without a restart record nothing of an interrupted download is kept.
    restart_with_fault("portal_stream_drop=41943040");
    const std::string plain = work() + "/plain.back";
    // No --lfrestart is given here, so after the drop neither the target nor a hidden
    // ".plain.back." temporary may be left.
    const run_result lost = run("vget", {"-N", "1", "big.bin", plain});
    EXPECT_EQ(3, lost.exit_code);
    EXPECT_NE(std::string::npos, lost.err.find("nothing was written under " + plain)) << lost.err;
    EXPECT_FALSE(fs::exists(plain));
    for (const auto& entry : fs::directory_iterator(work())) {
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".plain.back.")) << entry.path();
    }
}

TEST_F(commands, a_link_loop_does_not_hang_the_walk)
{
    const std::string tree = work() + "/tree";
    write_tree(tree, {{"sub/file", "in sub"}, {"top", "at top"}});
    // sub/up points at tree itself and sub/again reaches tree by name, so either link leads back
    // into the walk.
    fs::create_directory_symlink("..", tree + "/sub/up");
    fs::create_directory_symlink("../tree", tree + "/sub/again");
    // A 60 second limit turns an endless walk into a failure instead of a hung test.
    const run_result put = run("vput", {"-r", tree}, {}, 60);
    ASSERT_EQ(0, put.exit_code) << put.err;
    const run_result listing = run("vls", {"-r", "tree"});
    ASSERT_EQ(0, listing.exit_code) << listing.err;
    // Neither link appears as a collection, while the real file under sub is uploaded.
    EXPECT_EQ(std::string::npos, listing.out.find("/up")) << listing.out;
    EXPECT_EQ(std::string::npos, listing.out.find("/again")) << listing.out;
    EXPECT_NE(std::string::npos, listing.out.find("  file\n")) << listing.out;
}

// On a terminal an upload draws one progress line and takes it away at the
// end; in a pipe nothing of it appears.
TEST_F(commands, progress_is_one_line_on_a_terminal_and_nothing_in_a_pipe)
{
    const std::string tree = work() + "/tree";
    write_tree(tree, {{"a", "1"}, {"b", "22"}, {"sub/c", "333"}});
    // script(1) gives the command a terminal and copies what it shows.
    const std::vector<std::string> on_a_terminal = {"/usr/bin/env", "-C", work(), "/usr/bin/script", "-qec",
                                                    tevra_test::build_dir() + "/bin/vput -r tree", "/dev/null"};
    // run_program is called directly because script must wrap the command. run would place the
    // program path straight after env.
    const run_result shown = tevra_test::run_program(on_a_terminal);
    ASSERT_EQ(0, shown.exit_code) << shown.out << shown.err;
    // The carriage return shows the line being redrawn in place. 6 B is 1 + 2 + 3 bytes of a, b
    // and sub/c.
    EXPECT_NE(std::string::npos, shown.out.find("\r3/3 files")) << shown.out;
    EXPECT_NE(std::string::npos, shown.out.find("6 B of 6 B")) << shown.out;
    const std::string cleared = "\r\033[K";
    ASSERT_GE(shown.out.size(), cleared.size());
    // The text before any trailing CR/LF must end in "\r\033[K", a return plus
    // erase-to-end-of-line. For "...\r\033[K\r\n", find_last_not_of points at K; adding 1 and
    // subtracting 4 gives the start of that sequence.
    EXPECT_EQ(cleared, shown.out.substr(shown.out.find_last_not_of("\r\n") + 1 - cleared.size(), cleared.size()))
        << "the line is taken away at the end";

    // -f overwrites the tree uploaded above. run captures output through pipes, so the command
    // sees no terminal.
    const run_result piped = run("vput", {"-r", "-f", "tree"});
    ASSERT_EQ(0, piped.exit_code) << piped.err;
    EXPECT_EQ("", piped.out);
    EXPECT_EQ("", piped.err);
}

TEST_F(commands, the_working_collection_serves_relative_paths)
{
    // -p makes projects and 2024 along with raw.
    ASSERT_EQ(0, run("vmkdir", {"-p", "projects/2024/raw"}).exit_code);
    ASSERT_EQ(0, run("vcd", {"projects/2024"}).exit_code);
    EXPECT_EQ(home_collection() + "/projects/2024\n", run("vpwd", {}).out);
    write_tree(work(), {{"note.txt", "n"}});
    // "raw" resolves against the working collection, so the file lands in projects/2024/raw.
    ASSERT_EQ(0, run("vput", {"note.txt", "raw"}).exit_code);
    const run_result listing = run("vls", {"-l", "raw"});
    ASSERT_EQ(0, listing.exit_code) << listing.err;
    EXPECT_NE(std::string::npos, listing.out.find(home_collection() + "/projects/2024/raw:\n")) << listing.out;
    EXPECT_TRUE(std::regex_search(listing.out, std::regex("  admin +0 +\\S+ +1 \\S+ & note.txt\n"))) << listing.out;
    ASSERT_EQ(0, run("vcd", {".."}).exit_code);
    EXPECT_EQ(home_collection() + "/projects\n", run("vpwd", {}).out);
    const run_result missing = run("vcd", {"nowhere"});
    EXPECT_EQ(3, missing.exit_code);
    // The message names the full path that "nowhere" resolved to, not the relative argument.
    EXPECT_EQ("vcd: cannot change to " + home_collection() + "/projects/nowhere: CAT_UNKNOWN_COLLECTION (-814000): "
              "no such collection\n",
              missing.err);
    // vcd with no argument returns to the home collection.
    ASSERT_EQ(0, run("vcd", {}).exit_code);
    EXPECT_EQ(home_collection() + "\n", run("vpwd", {}).out);
}

// -p makes every missing parent in one request, takes an existing collection
// as done, and still keeps a user out of what is not his.
TEST_F(commands, vmkdir_p_makes_missing_parents_only_where_the_user_may_write)
{
    ASSERT_EQ(0, add_user("carol", admin_password()).exit_code);
    const std::string carol_home = "/" + zone() + "/home/carol";
    const std::vector<std::string> as_carol = {"TEVRA_USER_NAME=carol"};
    struct mkdir_case {
        std::vector<std::string> args;
        std::vector<std::string> settings;
        int exit_code;
        std::vector<std::string> made; // collections that must exist afterwards
        std::string err;               // a regular expression the whole of standard error matches
    };
    const std::string home = home_collection();
    // The second case names the existing deep/er and accepts it as done. In the fourth, carol is
    // refused under the admin's home, yet her own collection after it is still made. An empty err
    // pattern fully matches only an empty standard error.
    const mkdir_case cases[] = {
        {{"-p", "deep/er/est", "side"}, {}, 0, {home + "/deep/er/est", home + "/side"}, ""},
        {{"-p", "deep/er", "deep/er/est/more"}, {}, 0, {home + "/deep/er/est/more"}, ""},
        {{"-p", carol_home + "/a/b"}, as_carol, 0, {carol_home + "/a/b"}, ""},
        // The refusal is the answer; the next collection is still made.
        {{"-p", home + "/by-carol/x", carol_home + "/after"}, as_carol, 3, {carol_home + "/after"},
         "vmkdir: cannot create collection " + home +
             "/by-carol/x: CAT_NO_ACCESS_PERMISSION \\(-818000\\): permission denied\n"},
    };
    for (const mkdir_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const run_result made = run("vmkdir", c.args, c.settings);
        EXPECT_EQ(c.exit_code, made.exit_code);
        EXPECT_TRUE(std::regex_match(made.err, std::regex(c.err))) << made.err;
        for (const std::string& collection : c.made) {
            EXPECT_EQ(0, run("vls", {collection}, c.settings).exit_code) << collection;
        }
    }
    // The refused request must not have made by-carol as a parent.
    EXPECT_NE(0, run("vls", {home + "/by-carol"}).exit_code) << "a refused request makes no parent";
}

TEST_F(commands, failures_say_what_failed_and_exit_with_their_codes)
{
    write_tree(work(), {{"here.txt", "here"}, {"unsummed.txt", "u"}});
    ASSERT_EQ(0, run("vput", {"here.txt"}).exit_code);
    ASSERT_EQ(0, run("vput", {"unsummed.txt"}).exit_code);
    ASSERT_EQ(0, run("vmkdir", {"coll"}).exit_code);
    struct failure_case {
        const char* program;
        std::vector<std::string> args;
        std::vector<std::string> settings;
        int exit_code;
        std::string err; // a regular expression the whole of standard error matches
    };
    const std::string home = home_collection();
    // In these cases bad options and unusable local paths exit 1, missing operands and a refused
    // connection exit 2, and server refusals exit 3. A failed login exits 7.
    const failure_case cases[] = {
        {"vput", {"-Y", "x"}, {}, 1, "vput: unknown option -Y\nTry 'vput -h' for more information.\n"},
        {"vget", {"--bogus"}, {}, 1, "vget: unknown option --bogus\nTry 'vget -h' for more information.\n"},
        {"vput", {"-N"}, {}, 1, "vput: option -N needs a value\nTry 'vput -h' for more information.\n"},
        {"vput", {"-N", "many", "x"}, {}, 1, "vput: option -N needs a whole number, not 'many'\nTry 'vput -h' .*\n"},
        {"vput", {}, {}, 2, "vput: no local file or directory given\nTry 'vput -h' for more information.\n"},
        {"vmkdir", {}, {}, 2, "vmkdir: no collection given\nTry 'vmkdir -h' for more information.\n"},
        {"vput", {"missing.txt"}, {}, 1,
         "vput: cannot use missing.txt: USER_INPUT_PATH_ERR \\(-317000\\): no such file or directory\n"},
        {"vput", {"here.txt"}, {}, 3,
         "vput: cannot upload " + home + "/here.txt: OVERWRITE_WITHOUT_FORCE_FLAG \\(-312000\\): it exists; use -f "
         "to overwrite\n"},
        {"vget", {"here.txt"}, {}, 3,
         "vget: cannot download to ./here.txt: OVERWRITE_WITHOUT_FORCE_FLAG \\(-312000\\): the local file exists; use "
         "-f to overwrite\n"},
        {"vget", {"-K", "unsummed.txt", "x.txt"}, {}, 3,
         "vget: cannot verify " + home + "/unsummed.txt: USER_CHKSUM_NOT_VERIFIED \\(-364000\\): the grid holds no "
         "checksum for it .*\n"},
        // A directory or collection without -r is a bad option.
        {"vget", {"coll", "y"}, {}, 1, "vget: is a collection: " + home + "/coll: .*use -r\n"},
        {"vput", {"."}, {}, 1, "vput: is a directory: .*: USER_INPUT_OPTION_ERR \\(-318000\\): use -r .*\n"},
        {"vget", {"nothing"}, {}, 3,
         "vget: cannot use " + home + "/nothing: USER_INPUT_PATH_ERR \\(-317000\\): no such data object or "
         "collection\n"},
        {"vmkdir", {"coll"}, {}, 3,
         "vmkdir: cannot create collection " + home + "/coll: CAT_NAME_EXISTS_AS_COLLECTION \\(-809000\\): it "
         "exists already\n"},
        {"vls", {"nothing"}, {}, 3,
         "vls: cannot list " + home + "/nothing: USER_FILE_DOES_NOT_EXIST \\(-310000\\): no such data object or "
         "collection\n"},
        // Nothing listens on port 1 of the loopback address.
        {"vls", {}, {"TEVRA_PORT=1"}, 2,
         "vls: cannot connect to 127.0.0.1:1: SYS_SOCK_CONNECT_ERR \\(-201111\\): Connection refused\n"},
        {"vls", {}, {"TEVRA_USER_NAME=nobody"}, 7, "vls: cannot log in as nobody#.*\n"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + testing::PrintToString(c.args));
        const run_result result = run(c.program, c.args, c.settings);
        EXPECT_EQ(c.exit_code, result.exit_code);
        EXPECT_TRUE(std::regex_match(result.err, std::regex(c.err))) << result.err;
        // Source file positions appear only in verbose output.
        EXPECT_EQ(std::string::npos, result.err.find(".cpp")) << "no source positions without -v";
    }
    // The error stack, with the server's messages, comes with -v.
    const run_result verbose = run("vget", {"-v", "nothing"});
    // The two-space indent followed by "[-" appears only in the verbose error stack.
    EXPECT_NE(std::string::npos, verbose.err.find("  [-")) << verbose.err;
    // Help and release without any environment.
    for (const char* program : {"vput", "vget", "vls", "vmkdir", "vcd", "vpwd"}) {
        SCOPED_TRACE(program);
        // An unparseable port shows that --help and --version succeed without reading the
        // connection settings.
        const run_result help = run(program, {"--help"}, {"TEVRA_PORT=not-a-number"});
        EXPECT_EQ(0, help.exit_code);
        // find returning 0 means the output begins with the usage line.
        EXPECT_EQ(0u, help.out.find(std::string("Usage: ") + program));
        const run_result version = run(program, {"--version"}, {"TEVRA_PORT=not-a-number"});
        EXPECT_EQ(0, version.exit_code);
        EXPECT_NE(std::string::npos, version.out.find(std::string("program ") + program));
    }
    // A first run without an environment file is told to run vinit.
    const run_result first = run("vls", {}, {"-u", "TEVRA_ENVIRONMENT_FILE", "-u", "TEVRA_HOST", "-u",
                                             "TEVRA_USER_NAME", "HOME=" + work()});
    EXPECT_EQ(1, first.exit_code);
    EXPECT_NE(std::string::npos, first.err.find("run 'vinit' first")) << first.err;
}

} // namespace
