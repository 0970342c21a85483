// Command-line paths: resolution, local examination, the parsed command line
// and the small path operations.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <tevra/error_codes.h>
#include <tevra/filesystem_path.hpp>
#include <tevra/grix_path.h>

#include "temp_dir.hpp"

namespace {

namespace fs = tevra::experimental::filesystem;

// Every relative path below is resolved against this home and working collection.
grixEnv test_env()
{
    grixEnv env{};
    std::strcpy(env.grixHome, "/z/home/u");
    std::strcpy(env.grixCwd, "/z/home/u/work");
    return env;
}

// resolved and type are only checked when status is 0.
struct resolution_case {
    std::string in;
    int status;
    std::string resolved; // when status is 0
    objType_t type;
};

TEST(path_parsing, logical_paths_resolve_against_home_and_working_collection)
{
    // "/" plus 1021 characters is 1022 long and resolves; one character more exceeds the limit.
    const std::string ok_1022 = "/" + std::string(1021, 'a');
    const std::string too_long_1023 = "/" + std::string(1022, 'a');
    // A long "a/../a/../..." whose text does not fit its buffer must not be
    // cut before its last element (it would resolve to the working
    // collection, and a removal would hit that).
    std::string long_climb;
    // The loop stops at 1075 characters, so with "victim" the text is 1081 long: it fits inPath,
    // but is too long once joined to the working collection.
    while (long_climb.size() + 6 < 1080) {
        long_climb += "a/../";
    }
    long_climb += "victim";
    // "/.." and "/../x" climb above the root and are refused. A trailing separator, ".", "..", "~"
    // or an empty text yields OBJ_COLLECTION. "~x" is not home-expanded.
    const resolution_case cases[] = {
        {"/a//b/./c/../d", 0, "/a/b/d", OBJ_UNKNOWN},
        {"/a/b/..", 0, "/a", OBJ_COLLECTION},
        {"/a/..", 0, "/", OBJ_COLLECTION},
        {"/..", USER_INPUT_PATH_ERR, "", OBJ_UNKNOWN},
        {"/../x", USER_INPUT_PATH_ERR, "", OBJ_UNKNOWN},
        {"x/", 0, "/z/home/u/work/x", OBJ_COLLECTION},
        {"~/x", 0, "/z/home/u/x", OBJ_UNKNOWN},
        {"~x", 0, "/z/home/u/work/~x", OBJ_UNKNOWN},
        {"", 0, "/z/home/u/work", OBJ_COLLECTION},
        {".", 0, "/z/home/u/work", OBJ_COLLECTION},
        {"./", 0, "/z/home/u/work", OBJ_COLLECTION},
        {"~", 0, "/z/home/u", OBJ_COLLECTION},
        {"~/", 0, "/z/home/u", OBJ_COLLECTION},
        {"..", 0, "/z/home/u", OBJ_COLLECTION},
        {"/a/.", 0, "/a", OBJ_COLLECTION},
        {"/.", 0, "/", OBJ_COLLECTION},
        {"/", 0, "/", OBJ_UNKNOWN},
        {"a/./b/../../c", 0, "/z/home/u/work/c", OBJ_UNKNOWN},
        {"it's 50%_done", 0, "/z/home/u/work/it's 50%_done", OBJ_UNKNOWN},
        {ok_1022, 0, ok_1022, OBJ_UNKNOWN},
        {too_long_1023, USER_PATH_EXCEEDS_MAX, "", OBJ_UNKNOWN},
        {long_climb, USER_PATH_EXCEEDS_MAX, "", OBJ_UNKNOWN},
    };
    grixEnv env = test_env();
    for (const resolution_case& c : cases) {
        // The trace is cut to 80 characters, since some inputs are over a thousand long.
        SCOPED_TRACE(c.in.substr(0, 80));
        grixPath_t path{};
        // Guards the strcpy below.
        ASSERT_LT(c.in.size(), sizeof path.inPath);
        std::strcpy(path.inPath, c.in.c_str());
        // Preset to OBJ_DATA, so each case shows the type that parsing writes.
        path.objType = OBJ_DATA;
        EXPECT_EQ(c.status, parseGrixPath(&path, &env));
        if (c.status == 0) {
            EXPECT_EQ(c.resolved, path.resolvedPath);
            EXPECT_EQ(c.type, path.objType);
        }
    }
}

TEST(path_parsing, bare_texts_and_null_inputs)
{
    grixEnv env = test_env();
    char out[MAX_NAME_LEN];
    // The trailing separator is dropped from the result.
    EXPECT_EQ(0, parseGrixPathStr("a/b/", &env, out));
    EXPECT_STREQ("/z/home/u/work/a/b", out);
    EXPECT_EQ(USER__NULL_INPUT_ERR, parseGrixPathStr(nullptr, &env, out));
    // 1087 characters, together with the working collection, exceed the limit.
    EXPECT_EQ(USER_PATH_EXCEEDS_MAX, parseGrixPathStr(std::string(1087, 'a').c_str(), &env, out));
    EXPECT_EQ(USER__NULL_INPUT_ERR, parseGrixPath(nullptr, &env));
    grixPath_t relative{};
    std::strcpy(relative.inPath, "x");
    // A relative path needs the environment to resolve, so a null env is refused; an absolute one
    // resolves without it.
    EXPECT_EQ(USER__NULL_INPUT_ERR, parseGrixPath(&relative, nullptr));
    grixPath_t absolute{};
    std::strcpy(absolute.inPath, "/x/");
    EXPECT_EQ(0, parseGrixPath(&absolute, nullptr));
    EXPECT_STREQ("/x", absolute.resolvedPath);
}

TEST(path_parsing, local_paths_get_their_kind_from_the_file_system)
{
    tevra_test::temp_dir dir;
    const std::string file = dir.path() + "/f";
    dir.write("f", "12345");
    const std::string fifo = dir.path() + "/pipe";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    struct local_case {
        std::string in;
        int status;
        objType_t type;
        objStat_t state;
    };
    // An existing path returns its kind as the status. A missing one returns 1, and so does a path
    // below a file.
    const local_case cases[] = {
        {file, OBJ_LOCAL_FILE, OBJ_LOCAL_FILE, STATE_PRESENT},
        {dir.path(), OBJ_LOCAL_DIR, OBJ_LOCAL_DIR, STATE_PRESENT},
        {dir.path() + "/missing", 1, OBJ_LOCAL_UNKNOWN, STATE_MISSING},
        {file + "/below-a-file", 1, OBJ_LOCAL_UNKNOWN, STATE_MISSING},
        // Neither file nor directory: never a kind that would send it to
        // the catalog as a logical path.
        {fifo, USER_INPUT_PATH_ERR, OBJ_UNKNOWN, STATE_UNKNOWN},
        {"/dev/null", USER_INPUT_PATH_ERR, OBJ_UNKNOWN, STATE_UNKNOWN},
    };
    for (const local_case& c : cases) {
        SCOPED_TRACE(c.in);
        grixPath_t path{};
        std::strcpy(path.inPath, c.in.c_str());
        EXPECT_EQ(c.status, parseLocalPath(&path));
        EXPECT_EQ(c.type, path.objType);
        EXPECT_EQ(c.state, path.objStatus);
    }
    grixPath_t sized{};
    std::strcpy(sized.inPath, file.c_str());
    // The status is ignored here; only the size taken from the file is checked.
    parseLocalPath(&sized);
    EXPECT_EQ(5, sized.objSize);
    grixPath_t empty{};
    // Moves into dir so that an empty input is resolved as "." there.
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    EXPECT_EQ(OBJ_LOCAL_DIR, parseLocalPath(&empty));
    EXPECT_STREQ(".", empty.resolvedPath);
    EXPECT_EQ(USER__NULL_INPUT_ERR, parseLocalPath(nullptr));
}

struct command_line_case {
    std::vector<std::string> args;
    // With OBJ_COLLECTION the last argument is the destination; with OBJ_NO_INPUT there is none.
    int destType;
    int flag;
    int status;
    int sources;
    const char* dest; // resolved destination, or null for none
};

TEST(path_parsing, command_lines_split_into_sources_and_destination)
{
    // One argument with a collection destination is a source, and the destination becomes the
    // working collection. No arguments are refused unless ALLOW_NO_SRC_FLAG is given, which adds
    // one source. Each failure leaves the one source already added.
    const command_line_case cases[] = {
        {{"a", "b", "c", "d"}, OBJ_COLLECTION, 0, 0, 3, "/z/home/u/work/d"},
        {{"a", "b", "c", "d"}, OBJ_NO_INPUT, 0, 0, 4, nullptr},
        {{"a"}, OBJ_COLLECTION, 0, 0, 1, "/z/home/u/work"},
        {{}, OBJ_NO_INPUT, 0, USER__NULL_INPUT_ERR, 0, nullptr},
        {{}, OBJ_NO_INPUT, ALLOW_NO_SRC_FLAG, 0, 1, nullptr},
        {{"/..", "b"}, OBJ_COLLECTION, 0, USER_INPUT_PATH_ERR, 1, nullptr},
        {{"a", std::string(1100, 'd')}, OBJ_COLLECTION, 0, USER_PATH_EXCEEDS_MAX, 1, nullptr},
    };
    grixEnv env = test_env();
    for (const command_line_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args).substr(0, 80));
        // argv[0] is "prog", and parsing starts at index 1.
        std::vector<std::string> texts = {"prog"};
        texts.insert(texts.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& t : texts) {
            // Non-const data() gives the writable char* that argv needs.
            argv.push_back(t.data());
        }
        grixPathInp_t paths{};
        EXPECT_EQ(c.status, parseCmdLinePath(static_cast<int>(argv.size()), argv.data(), 1, &env, OBJ_UNKNOWN,
                                             c.destType, c.flag, &paths));
        EXPECT_EQ(c.sources, paths.srcCount);
        if (c.status == 0) {
            if (c.dest) {
                ASSERT_NE(nullptr, paths.destPath);
                EXPECT_STREQ(c.dest, paths.destPath->resolvedPath);
            }
            else {
                EXPECT_EQ(nullptr, paths.destPath);
            }
        }
        // Cleared in every case, failures included, since sources may have been added.
        clearGrixPathInp(&paths);
    }
}

TEST(path_parsing, sources_keep_their_order_and_lose_trailing_separators_as_the_arrays_grow)
{
    grixPathInp_t paths{};
    // 2000 sources make the arrays grow many times; the checks look at both ends and some indices
    // in between.
    const int count = 2000;
    for (int i = 0; i < count; ++i) {
        // Odd indices end in "//", which addSrcInPath strips, so "/z/1//" is stored as "/z/1".
        const std::string text = "/z/" + std::to_string(i) + (i % 2 ? "//" : "");
        ASSERT_EQ(0, addSrcInPath(&paths, text.c_str()));
    }
    ASSERT_EQ(count, paths.srcCount);
    for (int i : {0, 1, 15, 16, 17, 1999}) {
        EXPECT_EQ("/z/" + std::to_string(i), paths.srcPath[i].inPath);
        // targPath grows along with srcPath, and each new entry starts as OBJ_UNKNOWN.
        EXPECT_EQ(OBJ_UNKNOWN, paths.targPath[i].objType);
    }
    // A lone "/" is kept, not stripped to an empty text.
    EXPECT_EQ(0, addSrcInPath(&paths, "/"));
    EXPECT_STREQ("/", paths.srcPath[count].inPath);
    EXPECT_EQ(USER_PATH_EXCEEDS_MAX, addSrcInPath(&paths, std::string(1088, 'x').c_str()));
    EXPECT_EQ(USER__NULL_INPUT_ERR, addSrcInPath(&paths, nullptr));
    clearGrixPathInp(&paths);
    // Clearing frees the arrays and leaves srcPath null.
    EXPECT_EQ(nullptr, paths.srcPath);
}

TEST(path_parsing, escaping_writes_form_feeds_as_backslash_f)
{
    // Form feeds become a backslash and "f"; the result is heap memory, released with std::free.
    char* escaped = escape_path("/a\fb\f");
    ASSERT_NE(nullptr, escaped);
    EXPECT_STREQ("/a\\fb\\f", escaped);
    std::free(escaped);
    grixEnv env = test_env();
    grixPathInp_t paths{};
    // One "/" and 600 form feeds resolve in 601 characters, but escaping doubles each form feed,
    // giving 1201.
    std::string form_feeds = "/" + std::string(600, '\f');
    char* argv[] = {const_cast<char*>("prog"), form_feeds.data()};
    // 601 characters resolve, but their escaped form does not fit its buffer.
    EXPECT_EQ(USER_PATH_EXCEEDS_MAX, parseCmdLinePath(2, argv, 1, &env, OBJ_UNKNOWN, OBJ_NO_INPUT, 0, &paths));
    clearGrixPathInp(&paths);
}

TEST(path_parsing, small_path_operations)
{
    struct last_case {
        const char* path;
        const char* last;
    };
    // Here "/a/b/" yields "/a/b", while "..", "." and "/" yield an empty text. A null path also
    // gives status 0 and an empty result.
    for (const last_case& c : {last_case{"/a/b", "b"}, last_case{"/a/b/", "/a/b"}, last_case{"/a/..", ""},
                               last_case{"/a/.", ""}, last_case{"b", "b"}, last_case{"/", ""},
                               last_case{nullptr, ""}}) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        // Preset to "junk", which shows that every case writes its result.
        char out[MAX_NAME_LEN] = "junk";
        EXPECT_EQ(0, getLastPathElement(c.path, out));
        EXPECT_STREQ(c.last, out);
    }

    struct prefix_case {
        const char* path;
        const char* prefix;
        int expected;
    };
    // True only when the path is longer than the prefix and continues with a separator after it.
    // So "/a/bc" fails against "/a/b", an equal path fails, an empty prefix fails, and "/" matches
    // "/a" but not itself.
    for (const prefix_case& c :
         {prefix_case{"/a/b/c", "/a/b/", 1}, prefix_case{"/a/b/c", "/a/b", 1}, prefix_case{"/a/bc", "/a/b", 0},
          prefix_case{"/a", "/a", 0}, prefix_case{"/a", "/a/", 0}, prefix_case{"/a/", "/a", 0},
          prefix_case{"/a", "", 0}, prefix_case{"/a", "/", 1}, prefix_case{"/", "/", 0}}) {
        SCOPED_TRACE(std::string(c.path) + " " + c.prefix);
        EXPECT_EQ(c.expected, has_prefix(c.path, c.prefix));
    }

    struct trailing_case {
        const char* in;
        const char* out;
    };
    // All trailing separators go, but a lone "/" is kept.
    for (const trailing_case& c : {trailing_case{"/a/b/", "/a/b"}, trailing_case{"/a/b//", "/a/b"},
                                   trailing_case{"/", "/"}, trailing_case{"a/", "a"}, trailing_case{"/a", "/a"}}) {
        char text[MAX_NAME_LEN];
        std::strcpy(text, c.in);
        remove_trailing_path_separators(text);
        EXPECT_STREQ(c.out, text) << c.in;
    }
    EXPECT_EQ(1, has_trailing_path_separator("/a/"));
    // An empty text has no trailing separator.
    EXPECT_EQ(0, has_trailing_path_separator(""));
}

TEST(logical_path, elements_and_parts)
{
    struct elements_case {
        std::string text;
        std::vector<std::string> elements;
    };
    // The root is its own element "/", doubled separators collapse, and a trailing separator adds
    // an empty final element.
    const elements_case cases[] = {
        {"/a//b", {"/", "a", "b"}},
        {"/a/b/", {"/", "a", "b", ""}},
        {"/", {"/"}},
        {"a/b", {"a", "b"}},
        {"", {}},
    };
    for (const elements_case& c : cases) {
        SCOPED_TRACE(c.text);
        const fs::path p(c.text);
        std::vector<std::string> forward;
        for (const fs::path& e : p) {
            forward.push_back(e.string());
        }
        EXPECT_EQ(c.elements, forward);
        std::vector<std::string> backward;
        // Walking backward yields the same elements as walking forward.
        for (auto it = p.rbegin(); it != p.rend(); ++it) {
            backward.insert(backward.begin(), it->string());
        }
        EXPECT_EQ(c.elements, backward);
    }
    EXPECT_EQ("b", fs::path("/a/b").object_name().string());
    // A trailing separator leaves an empty object name.
    EXPECT_EQ("", fs::path("/a/b/").object_name().string());
    // Removing the object name keeps the separator before it.
    EXPECT_EQ("/a/", fs::path("/a/b").remove_object_name().string());
    EXPECT_EQ("/a", fs::path("/a/b").parent_path().string());
    EXPECT_EQ("/", fs::path("/a").parent_path().string());
    EXPECT_EQ("/", fs::path("/").parent_path().string());
    // The parent of "/a/b/" is "/a/b", since the last element is the empty one.
    EXPECT_EQ("/a/b", fs::path("/a/b/").parent_path().string());
    EXPECT_EQ("/a/b", (fs::path("/a") / "b").string());
    EXPECT_EQ("/a/b", (fs::path("/a/") / "b").string());
    // Appending an absolute path replaces the left side.
    EXPECT_EQ("/b", (fs::path("/a") / "/b").string());
    // compare treats doubled separators as single ones.
    EXPECT_EQ(0, fs::path("/a//b").compare("/a/b"));
    EXPECT_LT(fs::path("/a").compare("/a/b"), 0);
    EXPECT_EQ("/", tevra::get_virtual_path_separator());
}

} // namespace
