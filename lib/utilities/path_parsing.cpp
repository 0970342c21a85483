// Command-line paths: resolution of logical paths, examination of local
// paths, and the parsed command line.
#include <tevra/grix_path.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <sys/stat.h>

#include <tevra/data_object.h>
#include <tevra/error_codes.h>
#include <tevra/failure_report.h>
#include <tevra/filesystem_path.hpp>
#include <tevra/log.h>
#include <tevra/pack.h>

#include "utilities/utility_common.hpp"

namespace fs = tevra::experimental::filesystem;
using tevra::utilities::bounded_text;
using tevra::utilities::copy_path;

namespace {

// Longest resolved logical path a command accepts (shorter than the buffer:
// servers append to it).
constexpr std::size_t max_resolved_path = 1022;

// Path arrays start with room for this many entries and double when full,
// so appending n sources costs O(n) copies in all.
constexpr int initial_path_capacity = 16;

// Gives 0 for no entries, otherwise the smallest 16·2^k that is at least count: 16 gives 16, 17
// gives 32.
int path_capacity(int count)
{
    if (count <= 0) {
        return 0;
    }
    int capacity = initial_path_capacity;
    while (capacity < count) {
        capacity *= 2;
    }
    return capacity;
}

int too_long()
{
    grixLog(LOG_ERROR, "parseGrixPath: parsing error - path too long");
    return USER_PATH_EXCEEDS_MAX;
}

int parse_error(const std::string& text)
{
    grixLog(LOG_ERROR, "parseGrixPath: parsing error for %s", text.c_str());
    return USER_INPUT_PATH_ERR;
}

void erase_all(std::string& text, const char* pattern, std::size_t offset, std::size_t count)
{
    // Each search starts again from the beginning, so "a///b" becomes "a//b" and then "a/b".
    for (std::size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern)) {
        text.erase(at + offset, count);
    }
}

// Steps 5 to 8 of resolution: separators, "." and ".." cleaned away. Sets
// *collection when the trailing form shows a collection.
int clean_logical_path(std::string& path, bool* collection)
{
    erase_all(path, "//", 0, 1);
    // Removes "./" after the slash: "/a/./b" becomes "/a/b".
    erase_all(path, "/./", 1, 2);
    // Each "/../" takes the element before it with it: in "/a/b/../c", at is 4 and before is 2, so
    // "b/../" goes and "/a/c" is left. A leading "/../" has no element to climb from and is a
    // parse error.
    for (std::size_t at = path.find("/../"); at != std::string::npos; at = path.find("/../")) {
        const std::size_t before = at == 0 ? std::string::npos : path.rfind('/', at - 1);
        if (before == std::string::npos) {
            return parse_error(path);
        }
        path.erase(before + 1, at + 4 - (before + 1));
    }
    auto ends_with = [&path](const char* tail) {
        const std::size_t n = std::strlen(tail);
        return path.size() >= n && path.compare(path.size() - n, n, tail) == 0;
    };
    if (ends_with("/..")) {
        const std::size_t at = path.size() - 3;
        const std::size_t before = at == 0 ? std::string::npos : path.rfind('/', at - 1);
        if (before == std::string::npos) {
            return parse_error(path);
        }
        // "/a/b/.." keeps "/a", while "/a/.." keeps the root "/".
        path.erase(before == 0 ? 1 : before);
        *collection = true;
    }
    else if (ends_with("/.")) {
        // "/." on its own becomes "/".
        path.erase(path.size() - 2);
        if (path.empty()) {
            path = "/";
        }
        *collection = true;
    }
    else if (path.size() > 1 && path.back() == '/') {
        path.pop_back();
        *collection = true;
    }
    return 0;
}

// Replaces resolvedPath by its escaped form; -346000 when that does not fit.
int escape_resolved(grixPath_t& path)
{
    // escape_path allocates with strdup, so the result is released with free.
    char* escaped = escape_path(path.resolvedPath);
    if (!escaped) {
        return SYS_MALLOC_ERR;
    }
    const int status = copy_path(path.resolvedPath, escaped);
    std::free(escaped);
    return status;
}

// Moves end back over an empty last element.
void drop_empty_last(const fs::path::iterator& begin, fs::path::iterator& end)
{
    // An empty last element stands for a trailing separator.
    if (begin != end) {
        auto last = end;
        if ((--last)->empty()) {
            end = last;
        }
    }
}

int parse_one(grixPath_t& path, grixEnv* env, int fileType)
{
    // Kinds above OBJ_COLLECTION are treated as local paths and are not escaped.
    if (fileType > OBJ_COLLECTION) {
        return parseLocalPath(&path);
    }
    const int status = parseGrixPath(&path, env);
    return status < 0 ? status : escape_resolved(path);
}

} // namespace

extern "C" {

int parseGrixPath(grixPath_t* grixPath, grixEnv* env)
{
    if (!grixPath) {
        std::fprintf(stderr, "parseGrixPath: NULL grixPath input\n");
        return USER__NULL_INPUT_ERR;
    }
    const std::string in(bounded_text(grixPath->inPath, MAX_NAME_LEN));
    // A relative path needs env for its working collection; an absolute one does not.
    if (!env && (in.empty() || in[0] != '/')) {
        std::fprintf(stderr, "parseGrixPath: NULL myGrixEnv input\n");
        return USER__NULL_INPUT_ERR;
    }
    grixPath->objType = OBJ_UNKNOWN;
    grixPath->objStatus = STATE_UNKNOWN;

    const std::string cwd(env ? bounded_text(env->grixCwd, MAX_NAME_LEN) : "");
    const std::string home(env ? bounded_text(env->grixHome, MAX_NAME_LEN) : "");
    // These shortcut forms resolve straight to the working collection or home and are marked as
    // collections.
    if (in.empty() || in == "." || in == "./" || in == "~" || in == "~/") {
        grixPath->objType = OBJ_COLLECTION;
        return copy_path(grixPath->resolvedPath, in[0] == '~' ? home : cwd);
    }

    std::string resolved;
    if (in.compare(0, 2, "~/") == 0) {
        resolved = home + "/" + in.substr(2);
    }
    else if (in[0] == '/') {
        resolved = in;
    }
    else {
        // A tilde followed by a name is a name, not another user's home.
        resolved = cwd + "/" + in;
    }
    // Checked before cleaning against the buffer size, then again after with the smaller
    // max_resolved_path.
    if (resolved.size() >= MAX_NAME_LEN) {
        return too_long();
    }
    bool collection = false;
    if (const int status = clean_logical_path(resolved, &collection); status < 0) {
        return status;
    }
    if (resolved.size() > max_resolved_path) {
        return too_long();
    }
    // Only a trailing "/", "/." or "/.." marks a collection; any other path keeps OBJ_UNKNOWN for
    // a later look-up.
    if (collection) {
        grixPath->objType = OBJ_COLLECTION;
    }
    return copy_path(grixPath->resolvedPath, resolved);
}

int parseGrixPathStr(const char* inPath, grixEnv* env, char* outPath)
{
    if (!inPath) {
        grixLog(LOG_ERROR, "parseGrixPathStr: NULL inPath input");
        return USER__NULL_INPUT_ERR;
    }
    if (!outPath) {
        return USER__NULL_INPUT_ERR;
    }
    // The limit is one byte below the buffer, so the copy into inPath always fits.
    if (std::strlen(inPath) >= MAX_NAME_LEN - 1) {
        grixLog(LOG_ERROR, "parseGrixPath: parsing error - path too long");
        return USER_PATH_EXCEEDS_MAX;
    }
    grixPath_t path{};
    std::strcpy(path.inPath, inPath);
    const int status = parseGrixPath(&path, env);
    if (status >= 0) {
        // The whole buffer is copied, so outPath must hold MAX_NAME_LEN bytes.
        std::memcpy(outPath, path.resolvedPath, MAX_NAME_LEN);
    }
    return status;
}

int parseLocalPath(grixPath_t* grixPath)
{
    if (!grixPath) {
        std::fprintf(stderr, "parseLocalPath: NULL grixPath input\n");
        return USER__NULL_INPUT_ERR;
    }
    const std::string_view in = bounded_text(grixPath->inPath, MAX_NAME_LEN);
    // An empty path means the current directory.
    if (const int status = copy_path(grixPath->resolvedPath, in.empty() ? "." : in); status < 0) {
        return status;
    }
    return getFileType(grixPath);
}

int getFileType(grixPath_t* grixPath)
{
    if (!grixPath) {
        return USER__NULL_INPUT_ERR;
    }
    struct stat st {};
    if (stat(grixPath->resolvedPath, &st) != 0) {
        // A missing path returns 1, which is not an error and not a kind, with the state set to
        // missing.
        if (errno == ENOENT || errno == ENOTDIR) {
            grixPath->objType = OBJ_LOCAL_UNKNOWN;
            grixPath->objStatus = STATE_MISSING;
            return 1;
        }
        const char* why = std::strerror(errno);
        // When the report is not taken, the reason still goes to stderr.
        if (!grixReportFailure(SYS_NO_PATH_PERMISSION, "cannot look up", nullptr, grixPath->resolvedPath, why)) {
            std::fprintf(stderr, "%s\n", why);
        }
        return SYS_NO_PATH_PERMISSION;
    }
    if (S_ISREG(st.st_mode)) {
        grixPath->objType = OBJ_LOCAL_FILE;
        grixPath->objStatus = STATE_PRESENT;
        // Only regular files get a size.
        grixPath->objSize = static_cast<int64_t>(st.st_size);
        return grixPath->objType;
    }
    if (S_ISDIR(st.st_mode)) {
        grixPath->objType = OBJ_LOCAL_DIR;
        grixPath->objStatus = STATE_PRESENT;
        return grixPath->objType;
    }
    // A FIFO, device or socket is nothing a command moves; leaving the kind
    // as it was would send the path to the catalog as a logical one.
    grixLog(LOG_ERROR, "getFileType: %s is neither a file nor a directory", grixPath->resolvedPath);
    grixReportFailure(USER_INPUT_PATH_ERR, "cannot use", nullptr, grixPath->resolvedPath,
                      "neither a regular file nor a directory");
    return USER_INPUT_PATH_ERR;
}

int addSrcInPath(grixPathInp_t* grixPathInp, const char* inPath)
{
    if (!grixPathInp || !inPath) {
        grixLog(LOG_ERROR, "addSrcInPath: NULL input");
        return USER__NULL_INPUT_ERR;
    }
    std::string text(inPath);
    // Trailing slashes are trimmed, except for "/" itself.
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    if (text.size() >= MAX_NAME_LEN) {
        grixLog(LOG_ERROR, "addSrcInPath: path too long: %.64s...", inPath);
        return USER_PATH_EXCEEDS_MAX;
    }
    const int count = grixPathInp->srcCount;
    // The arrays are full exactly when count equals the capacity: 0 grows to 16, 16 to 32. srcPath
    // and targPath always grow together.
    if (count == path_capacity(count)) {
        const int capacity = count == 0 ? initial_path_capacity : count * 2;
        const std::size_t bytes = sizeof(grixPath_t) * static_cast<std::size_t>(capacity);
        auto* src = static_cast<grixPath_t*>(std::realloc(grixPathInp->srcPath, bytes));
        if (src) {
            grixPathInp->srcPath = src;
        }
        auto* targ = src ? static_cast<grixPath_t*>(std::realloc(grixPathInp->targPath, bytes)) : nullptr;
        if (targ) {
            grixPathInp->targPath = targ;
        }
        // If the second realloc fails, srcPath stays grown, count stays unchanged and
        // SYS_MALLOC_ERR is returned.
        if (!src || !targ) {
            return SYS_MALLOC_ERR;
        }
        const std::size_t fresh = sizeof(grixPath_t) * static_cast<std::size_t>(capacity - count);
        // New entries are zeroed so that unused ones read as empty.
        std::memset(src + count, 0, fresh);
        std::memset(targ + count, 0, fresh);
    }
    std::memcpy(grixPathInp->srcPath[count].inPath, text.c_str(), text.size() + 1);
    grixPathInp->srcCount = count + 1;
    return 0;
}

int parseCmdLinePath(int argc, char** argv, int optInd, grixEnv* env, int srcFileType, int destFileType, int flag,
                     grixPathInp_t* grixPathInp)
{
    if (!grixPathInp) {
        grixLog(LOG_ERROR, "parseCmdLinePath: NULL grixPathInp input");
        return USER__NULL_INPUT_ERR;
    }
    *grixPathInp = grixPathInp_t{};
    const int n = argv ? argc - optInd : 0;
    int sources = 0;
    if (n <= 0) {
        if (!(flag & ALLOW_NO_SRC_FLAG)) {
            return USER__NULL_INPUT_ERR;
        }
    }
    else {
        // With a destination and two or more arguments, the last one is the destination: "a b c"
        // gives sources a and b with destination c. A single argument is always a source.
        sources = (n == 1 || destFileType == OBJ_NO_INPUT) ? n : n - 1;
    }

    int status = 0;
    for (int i = 0; i < (n <= 0 ? 1 : sources); ++i) {
        // With no arguments and ALLOW_NO_SRC_FLAG, "." is the one source.
        const char* text = n <= 0 ? "." : argv[optInd + i];
        if ((status = addSrcInPath(grixPathInp, text)) < 0) {
            return status;
        }
        grixPath_t& src = grixPathInp->srcPath[grixPathInp->srcCount - 1];
        if ((status = parse_one(src, env, srcFileType)) < 0) {
            return status;
        }
    }
    if (destFileType == OBJ_NO_INPUT) {
        return status;
    }
    grixPathInp->destPath = static_cast<grixPath_t*>(std::calloc(1, sizeof(grixPath_t)));
    if (!grixPathInp->destPath) {
        return SYS_MALLOC_ERR;
    }
    // With fewer than two arguments the destination is ".".
    const char* dest = n < 2 ? "." : argv[argc - 1];
    if (copy_path(grixPathInp->destPath->inPath, dest) < 0) {
        grixLog(LOG_ERROR, "parseCmdLinePath: destination too long: %.64s...", dest);
        return USER_PATH_EXCEEDS_MAX;
    }
    return parse_one(*grixPathInp->destPath, env, destFileType);
}

int clearGrixPath(grixPath_t* grixPath)
{
    // An entry without a stat result is left exactly as it was.
    if (!grixPath || !grixPath->statResult) {
        return 0;
    }
    freePackedStruct(grixPath->statResult, "GrixObjStat_PI", nullptr);
    *grixPath = grixPath_t{};
    return 0;
}

int clearGrixPathInp(grixPathInp_t* grixPathInp)
{
    if (!grixPathInp) {
        return 0;
    }
    // targPath is cleared for the same count as srcPath, which addSrcInPath's equal growth keeps
    // in bounds.
    for (int i = 0; i < grixPathInp->srcCount; ++i) {
        clearGrixPath(&grixPathInp->srcPath[i]);
        clearGrixPath(&grixPathInp->targPath[i]);
    }
    clearGrixPath(grixPathInp->destPath);
    std::free(grixPathInp->srcPath);
    std::free(grixPathInp->targPath);
    std::free(grixPathInp->destPath);
    *grixPathInp = grixPathInp_t{};
    return 0;
}

char* escape_path(const char* path)
{
    if (!path) {
        return nullptr;
    }
    // Built once; a table so that further characters are one entry each.
    static const std::map<char, std::string> replacements = {{'\f', "\\f"}};
    std::string escaped;
    for (const char* c = path; *c; ++c) {
        const auto it = replacements.find(*c);
        if (it != replacements.end()) {
            escaped += it->second;
        }
        else {
            escaped += *c;
        }
    }
    return strdup(escaped.c_str());
}

int getLastPathElement(const char* path, char* lastElement)
{
    if (!lastElement) {
        return USER__NULL_INPUT_ERR;
    }
    lastElement[0] = '\0';
    if (!path) {
        return 0;
    }
    const std::string text(bounded_text(path, MAX_NAME_LEN));
    // With a trailing slash, the whole path minus that slash is copied, not just its last element.
    if (!text.empty() && text.back() == '/') {
        copy_path(lastElement, text.substr(0, text.size() - 1));
        return 0;
    }
    std::string element = fs::path(text).object_name().string();
    // "." and ".." give an empty element.
    if (element == "." || element == "..") {
        return 0;
    }
    if (!element.empty() && element.back() == '/') {
        element.pop_back();
    }
    copy_path(lastElement, element);
    return 0;
}

int has_trailing_path_separator(const char* path)
{
    // Null and empty paths give 0.
    return path && *path && path[std::strlen(path) - 1] == '/' ? 1 : 0;
}

void remove_trailing_path_separators(char* path)
{
    if (!path) {
        return;
    }
    const fs::path whole(path);
    auto last = whole.end();
    // Only a path whose last element is empty, that is one with a trailing separator, is
    // rewritten; it is rebuilt from the elements before that one.
    if (whole.empty() || !(--last)->empty()) {
        return;
    }
    fs::path rebuilt;
    for (auto it = whole.begin(); it != last; ++it) {
        rebuilt /= *it;
    }
    // The rebuilt path is never longer than the input.
    std::strcpy(path, rebuilt.c_str());
}

int has_prefix(const char* path, const char* prefix)
{
    // A null or empty prefix gives 0.
    if (!path || !prefix || !*prefix) {
        return 0;
    }
    const fs::path whole(path);
    const fs::path head(prefix);
    auto p = whole.begin();
    auto p_end = whole.end();
    auto h = head.begin();
    auto h_end = head.end();
    // Trailing separators (an empty last element) do not count on either side.
    drop_empty_last(p, p_end);
    drop_empty_last(h, h_end);
    // Comparison is element by element, so "/a/bc" does not have the prefix "/a/b".
    for (; h != h_end; ++h, ++p) {
        if (p == p_end || p->string() != h->string()) {
            return 0;
        }
    }
    // A path is never its own prefix.
    return p != p_end ? 1 : 0;
}

} // extern "C"
