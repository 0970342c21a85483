// The collection restart file and the decisions of a resumed walk.
//
// The file is a small JSON document rewritten whole after each finished
// file (or bulk batch): written beside the restart file and renamed over
// it, so that a run killed at any moment leaves either the old record or the
// new one, never a torn one.
#include <tevra/restart_file.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <tevra/client_api.h>
#include <tevra/condition_keywords.h>
#include <tevra/data_object.h>
#include <tevra/error_codes.h>
#include <tevra/grix_path.h>
#include <tevra/log.h>

#include "utilities/utility_common.hpp"

using tevra::utilities::bounded_text;
using tevra::utilities::copy_fitting;

namespace {

// The value every record must carry under "format"; parse_record refuses any JSON without it, so
// an unrelated file given as the restart file is reported rather than read as progress.
constexpr const char* format_name = "tevra-collection-restart";
// The version saveRestartRecord writes; its records add plan, sources_done, started and
// destination_found to the fields a legacy record holds.
constexpr int format_version = 2;
// Records of version 1 name no plan and no sources finished: they are read,
// so that a run can say why it does not resume them.
constexpr int legacy_version = 1;
// Upper bound on a record's size; read_all refuses anything larger with SYS_INVALID_INPUT_PARAM
// before it allocates the buffer.
constexpr off_t max_restart_file = 64 * 1024;

// Reads the whole file from offset 0 with pread, so the descriptor's current offset does not
// matter. Errors come back as the base code minus errno, so callers get one negative status that
// still carries the cause.
int read_all(int fd, std::string& text)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return UNIX_FILE_STAT_ERR - errno;
    }
    if (st.st_size > max_restart_file) {
        return SYS_INVALID_INPUT_PARAM;
    }
    text.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < text.size()) {
        // Interrupted reads (EINTR) are retried; the loop ends once the size reported by fstat has
        // been filled.
        const ssize_t n = pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A zero-byte read before the expected size means the file shrank after fstat; that gives
        // UNIX_FILE_READ_ERR with no errno part.
        if (n <= 0) {
            return UNIX_FILE_READ_ERR - (n < 0 ? errno : 0);
        }
        got += static_cast<size_t>(n);
    }
    return 0;
}

// Paths are bytes and JSON texts are UTF-8: paths travel percent-encoded
// (every byte outside printable ASCII, and "%" itself, as %XX).
std::string encode_name(std::string_view name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Example: a tab (0x09) becomes "%09", "%" becomes "%25" and the byte 0xC3 becomes "%C3";
        // the characters from space (0x20) through "~" (0x7e), other than "%", pass unchanged.
        if (byte < 0x20 || byte >= 0x7f || c == '%') {
            text += '%';
            text += hex[byte >> 4];
            text += hex[byte & 0xf];
        }
        else {
            text += c;
        }
    }
    return text;
}

// Reverses encode_name. It returns false on a "%" that is not followed by two hex digits; both
// cases of hex digit are accepted, since isxdigit and strtol take either.
bool decode_name(std::string_view text, std::string& name)
{
    name.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            name += text[i];
            continue;
        }
        // Both digits at i+1 and i+2 must lie inside text. For example, "%4" at the end has i+2
        // equal to the size and fails.
        if (i + 2 >= text.size()) {
            return false;
        }
        const std::string digits(text.substr(i + 1, 2));
        if (!std::isxdigit(static_cast<unsigned char>(digits[0])) ||
            !std::isxdigit(static_cast<unsigned char>(digits[1]))) {
            return false;
        }
        // Two hex digits give 0 to 255, so the value always fits in one byte.
        const long byte = std::strtol(digits.c_str(), nullptr, 16);
        name += static_cast<char>(byte);
        i += 2;
    }
    return true;
}

// The fields every version holds.
bool parse_progress(const nlohmann::json& doc, grixRestart_t& restart)
{
    // at() throws on a missing key and get() throws on a wrong type; parse_record catches both and
    // turns them into SYS_INVALID_INPUT_PARAM.
    const int done = doc.at("done").get<int>();
    std::string collection;
    std::string last;
    const std::string kind = doc.at("operation").get<std::string>();
    // Fails on a badly encoded name, a negative count, an operation that is neither bulk nor
    // non-bulk, or a value too long for its field. The fields already copied before such a failure
    // stay in restart.
    if (!decode_name(doc.at("collection").get<std::string>(), collection) ||
        !decode_name(doc.at("last_done").get<std::string>(), last) || done < 0 ||
        (kind != BULK_OPR_KIND && kind != NON_BULK_OPR_KIND) ||
        !copy_fitting(restart.collection, MAX_NAME_LEN, collection) ||
        !copy_fitting(restart.lastDonePath, MAX_NAME_LEN, last) || !copy_fitting(restart.oprType, NAME_LEN, kind)) {
        return false;
    }
    restart.doneCnt = done;
    return true;
}

// What records of format_version add: the run's plan, the sources
// finished, and the file begun.
bool parse_run(const nlohmann::json& doc, grixRestart_t& restart)
{
    const std::string plan = doc.at("plan").get<std::string>();
    const int sources = doc.at("sources_done").get<int>();
    std::string started;
    if (sources < 0 || !decode_name(doc.at("started").get<std::string>(), started) ||
        !copy_fitting(restart.plan, NAME_LEN, plan) || !copy_fitting(restart.startedPath, MAX_NAME_LEN, started)) {
        return false;
    }
    restart.sourcesDone = sources;
    // destination_found must be a JSON boolean, or get() throws.
    restart.destinationFound = doc.at("destination_found").get<bool>() ? 1 : 0;
    return true;
}

int parse_record(const std::string& text, grixRestart_t& restart)
{
    // With exceptions turned off, text that is not JSON parses to a discarded value, which
    // is_object rejects.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object() || doc.value("format", "") != format_name) {
        return SYS_INVALID_INPUT_PARAM;
    }
    // A record without a version reads as 0 and is refused.
    const int version = doc.value("version", 0);
    if (version != legacy_version && version != format_version) {
        return SYS_INVALID_INPUT_PARAM;
    }
    try {
        // Legacy records fill only the progress fields; plan, started and the source count keep
        // the cleared values set by openRestartFile.
        if (!parse_progress(doc, restart) || (version == format_version && !parse_run(doc, restart))) {
            return SYS_INVALID_INPUT_PARAM;
        }
    }
    catch (const nlohmann::json::exception&) {
        return SYS_INVALID_INPUT_PARAM;
    }
    // prepare_restart_plan reads this flag to refuse resuming a legacy record that has files
    // counted done.
    restart.legacy = version == legacy_version ? 1 : 0;
    return 0;
}

// Both data objects and local files count as files in the resume walk; collections and directories
// do not.
bool is_file_type(int objType) { return objType == OBJ_DATA || objType == OBJ_LOCAL_FILE; }

// Whether the connection's large-file restart record is about path (as the
// object, or as the local file): such a file is finished by that restart,
// not removed.
bool large_file_restart_names(const rcComm_t* conn, const char* path, bool object)
{
    // A positive segment count is taken to mean that the connection holds a large-file restart
    // record.
    if (!conn || conn->fileRestart.info.numSeg <= 0) {
        return false;
    }
    // The object path is compared for a data object, and the local file name for a local file.
    const char* named = object ? conn->fileRestart.info.objPath : conn->fileRestart.info.fileName;
    return std::strncmp(named, path, MAX_NAME_LEN) == 0;
}

} // namespace

extern "C" {

// Opens the file, creating it with mode 0600, and loads any record in it. The descriptor stays
// open on success: other calls treat an fd above 0 as a sign that restart tracking is on. On any
// error the descriptor is closed and the status returned.
int openRestartFile(const char* restartFile, grixRestart_t* restart)
{
    if (!restartFile || !restart) {
        return USER__NULL_INPUT_ERR;
    }
    // A name that does not fit the restartFile field is refused with USER_PATH_EXCEEDS_MAX before
    // anything is opened.
    if (!copy_fitting(restart->restartFile, MAX_NAME_LEN, bounded_text(restartFile, MAX_NAME_LEN + 1))) {
        return USER_PATH_EXCEEDS_MAX;
    }
    const int fd = open(restartFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int status = UNIX_FILE_OPEN_ERR - errno;
        grixLogError(LOG_ERROR, status, "openRestartFile: cannot open %s", restartFile);
        return status;
    }
    std::string text;
    int status = read_all(fd, text);
    // The fields are cleared before the read status is checked, so an empty file (just created)
    // leaves a fresh record with nothing done.
    restart->doneCnt = 0;
    restart->collection[0] = '\0';
    restart->lastDonePath[0] = '\0';
    restart->oprType[0] = '\0';
    restart->sourcesDone = 0;
    restart->destinationFound = 0;
    restart->plan[0] = '\0';
    restart->startedPath[0] = '\0';
    restart->legacy = 0;
    // An empty file has nothing to parse; this is the normal case when a run starts without an
    // earlier record.
    if (status == 0 && !text.empty()) {
        status = parse_record(text, *restart);
        if (status < 0) {
            grixLog(LOG_ERROR, "openRestartFile: %s is not a restart file of this program", restartFile);
        }
    }
    if (status < 0) {
        close(fd);
        return status;
    }
    restart->fd = fd;
    // curCnt counts the files met in this run, and restartState holds the walk's matching bits;
    // both start from zero.
    restart->curCnt = 0;
    restart->restartState = 0;
    return 0;
}

// Serializes the in-memory state to restartFile plus ".new", then renames that file over the
// record. "done" is taken from curCnt, not doneCnt, so the record holds this run's count. Path
// fields are percent-encoded.
int saveRestartRecord(grixRestart_t* restart)
{
    if (!restart) {
        return USER__NULL_INPUT_ERR;
    }
    // With no open restart file, nothing is saved and the call succeeds.
    if (restart->fd <= 0) {
        return 0;
    }
    const nlohmann::json doc = {
        {"format", format_name},
        {"version", format_version},
        {"operation", std::string(bounded_text(restart->oprType, NAME_LEN))},
        {"plan", std::string(bounded_text(restart->plan, NAME_LEN))},
        {"destination_found", restart->destinationFound != 0},
        {"sources_done", restart->sourcesDone},
        {"done", restart->curCnt},
        {"collection", encode_name(bounded_text(restart->collection, MAX_NAME_LEN))},
        {"last_done", encode_name(bounded_text(restart->lastDonePath, MAX_NAME_LEN))},
        {"started", encode_name(bounded_text(restart->startedPath, MAX_NAME_LEN))},
    };
    const std::string text = doc.dump() + "\n";
    const std::string temporary = std::string(restart->restartFile) + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int status = UNIX_FILE_OPEN_ERR - errno;
        grixLogError(LOG_ERROR, status, "writeRestartFile: cannot open %s", temporary.c_str());
        return status;
    }
    // Any short write counts as a failure, and the temporary file is removed, so that a partial
    // record is never renamed into place.
    const ssize_t written = write(fd, text.data(), text.size());
    // errno is saved before close can change it.
    const int write_errno = errno;
    close(fd);
    if (written != static_cast<ssize_t>(text.size())) {
        unlink(temporary.c_str());
        const int status = UNIX_FILE_WRITE_ERR - (written < 0 ? write_errno : 0);
        grixLogError(LOG_ERROR, status, "writeRestartFile: cannot write %s", temporary.c_str());
        return status;
    }
    // If the rename fails, the previous record stays in place and the temporary file is removed.
    if (rename(temporary.c_str(), restart->restartFile) != 0) {
        const int status = UNIX_FILE_WRITE_ERR - errno;
        unlink(temporary.c_str());
        grixLogError(LOG_ERROR, status, "writeRestartFile: cannot replace %s", restart->restartFile);
        return status;
    }
    // Keep the descriptor on the file that now holds the record.
    const int fresh = open(restart->restartFile, O_RDWR | O_CLOEXEC);
    // If the reopen fails, the old descriptor is kept, and fd stays above 0, so later saves still
    // take place.
    if (fresh >= 0) {
        close(restart->fd);
        restart->fd = fresh;
    }
    return 0;
}

// Records lastPath as the last file finished and clears startedPath, because the file begun is now
// complete.
int writeRestartFile(grixRestart_t* restart, const char* lastPath)
{
    if (!restart || !lastPath) {
        return USER__NULL_INPUT_ERR;
    }
    if (restart->fd <= 0) {
        return 0;
    }
    copy_fitting(restart->lastDonePath, MAX_NAME_LEN, bounded_text(lastPath, MAX_NAME_LEN));
    restart->startedPath[0] = '\0';
    return saveRestartRecord(restart);
}

// Called on entering each source collection. When the record holds progress and no resume has
// happened yet, the collection name decides between matching the walk and skipping all of it;
// otherwise the collection becomes the current one. options is unused.
int setStateForRestart(grixRestart_t* restart, const char* targPath, grixArguments_t* /*options*/)
{
    if (!restart || !targPath) {
        return USER__NULL_INPUT_ERR;
    }
    if (restart->fd <= 0) {
        return 0;
    }
    // Work is pending when files are counted done, or when a file was begun and not finished.
    const bool pending = restart->doneCnt > 0 || restart->startedPath[0] != '\0';
    if (pending && !(restart->restartState & RESTART_RESUMED)) {
        if (std::strncmp(targPath, restart->collection, MAX_NAME_LEN) == 0) {
            // With nothing finished, the next file is already the first
            // unfinished one.
            restart->restartState = RESTART_MATCHING | (restart->doneCnt == 0 ? LAST_DONE_PASSED : 0);
        }
        else {
            // Sources come in the same order each run: a collection before the
            // one the earlier run stopped in was finished.
            restart->restartState = SKIP_ALL;
        }
        restart->curCnt = 0;
        return 0;
    }
    // Keeps only the RESTART_RESUMED bit, dropping the MATCHING, SKIP_ALL and LAST_DONE_PASSED
    // bits left from an earlier collection.
    restart->restartState = restart->restartState & RESTART_RESUMED;
    copy_fitting(restart->collection, MAX_NAME_LEN, bounded_text(targPath, MAX_NAME_LEN));
    restart->curCnt = 0;
    return 0;
}

// Counts one more file finished in this run, then rewrites the record with lastPath.
int procAndWriteRestartFile(grixRestart_t* restart, const char* lastPath)
{
    if (!restart) {
        return USER__NULL_INPUT_ERR;
    }
    if (restart->fd <= 0) {
        return 0;
    }
    ++restart->curCnt;
    return writeRestartFile(restart, lastPath);
}

// Setting fd to 0 makes every other function here treat restart tracking as off. A nonzero
// removeFile deletes the record, so the next run starts fresh.
int closeRestartFile(grixRestart_t* restart, int removeFile)
{
    if (!restart || restart->fd <= 0) {
        return 0;
    }
    close(restart->fd);
    restart->fd = 0;
    if (removeFile) {
        unlink(restart->restartFile);
    }
    return 0;
}

// Returns 1 to process targPath, 0 to skip it, or a negative code. Example: doneCnt 3 and
// lastDonePath /z/c/f3. Files f1 and f2 differ from it and are skipped, with curCnt at 1 and then
// 2. f3 matches, curCnt reaches 3 == doneCnt, it is skipped and LAST_DONE_PASSED is set. f4 then
// resumes through setStateForResume.
int chkStateForResume(rcComm_t* conn, grixRestart_t* restart, const char* targPath, grixArguments_t* options,
                      int objType, keyValPair_t* condInput, int deleteFlag)
{
    if (!restart || !targPath) {
        return USER__NULL_INPUT_ERR;
    }
    const int state = restart->restartState;
    // Without MATCHING, SKIP_ALL means skip; otherwise process, because either there is no resume
    // or it has already happened.
    if (!(state & RESTART_MATCHING)) {
        return (state & SKIP_ALL) ? 0 : 1;
    }
    // More files counted than the earlier run finished means this walk differs from the recorded
    // one.
    if (restart->doneCnt < restart->curCnt) {
        grixLog(LOG_ERROR, "chkStateForResume:Restart failed.curCnt %d>doneCnt %d,path %s", restart->curCnt,
                restart->doneCnt, targPath);
        return RESTART_OPR_FAILED;
    }
    const bool verbose = options && options->verbose;
    // The first file after the last one done is where the run resumes. Directories fall through to
    // the name comparison below and are entered.
    if (state & LAST_DONE_PASSED) {
        if (is_file_type(objType)) {
            if (verbose) {
                std::printf("***** RESUMING OPERATION ****\n");
            }
            setStateForResume(conn, restart, targPath, objType, condInput, deleteFlag);
            return 1;
        }
    }
    if (std::strncmp(targPath, restart->lastDonePath, MAX_NAME_LEN) != 0) {
        if (!is_file_type(objType)) {
            return 1; // directories are always entered
        }
        if (verbose) {
            std::printf("    ---- Skip file %s ----\n", targPath);
        }
        // Files before the last one done count toward curCnt, so the match below can check the
        // position.
        ++restart->curCnt;
        return 0;
    }
    // The name matches lastDonePath; it must also be the doneCnt-th file, or the order has
    // changed.
    ++restart->curCnt;
    if (restart->curCnt == restart->doneCnt) {
        if (verbose) {
            std::printf("    ---- Skip file %s ----\n", targPath);
        }
        restart->restartState |= LAST_DONE_PASSED;
        return 0;
    }
    grixLog(LOG_ERROR, "chkStateForResume:Restart failed.curCnt %d!=doneCnt %d,path %s", restart->curCnt,
            restart->doneCnt, targPath);
    return RESTART_OPR_FAILED;
}

// When deleteFlag is above 0, removes the begun copy of a file. It then sets RESTART_RESUMED
// alone, so later checks process everything and setStateForRestart does not start matching again.
int setStateForResume(rcComm_t* conn, grixRestart_t* restart, const char* path, int objType,
                      keyValPair_t* condInput, int deleteFlag)
{
    if (!restart || !path) {
        return USER__NULL_INPUT_ERR;
    }
    if (deleteFlag > 0) {
        if (is_file_type(objType)) {
            removeStartedCopy(conn, restart, path, objType, condInput);
        }
        else {
            grixLog(LOG_ERROR, "setStateForResume: illegal objType %d for %s", objType, path);
        }
    }
    restart->restartState = RESTART_RESUMED;
    return 0;
}

// Returns 0 and does nothing unless path is the recorded begun file. Otherwise it returns 1 and
// clears startedPath first, so each begun file is handled at most once.
int removeStartedCopy(rcComm_t* conn, grixRestart_t* restart, const char* path, int objType,
                      keyValPair_t* condInput)
{
    if (!restart || !path || restart->startedPath[0] == '\0' ||
        std::strncmp(path, restart->startedPath, MAX_NAME_LEN) != 0) {
        return 0;
    }
    restart->startedPath[0] = '\0';
    // With the force keyword, the transfer itself overwrites the partial copy.
    if (condInput && getValByKey(condInput, FORCE_FLAG_KW)) {
        return 1; // the transfer replaces it
    }
    if (objType == OBJ_DATA) {
        // A data object named by the connection's large-file restart is left for that restart to
        // finish.
        if (conn && !large_file_restart_names(conn, path, true)) {
            dataObjInp_t inp{};
            copy_fitting(inp.objPath, MAX_NAME_LEN, bounded_text(path, MAX_NAME_LEN));
            addKeyVal(&inp.condInput, FORCE_FLAG_KW, "");
            // The unlink uses force. Statuses saying that nothing exists are expected, since the
            // copy may never have been created, and they are not logged.
            const int status = rcDataObjUnlink(conn, &inp);
            clearKeyVal(&inp.condInput);
            if (status < 0 && status != CAT_NO_ROWS_FOUND && status != OBJ_PATH_DOES_NOT_EXIST &&
                status != USER_FILE_DOES_NOT_EXIST) {
                grixLog(LOG_NOTICE, "rcDataObjUnlink returned with code: %d", status);
            }
        }
    }
    else if (objType == OBJ_LOCAL_FILE) {
        struct stat st {};
        // lstat does not follow links. Only a non-directory is removed, and only one not named by
        // a large-file restart; with a null conn that check returns false.
        if (lstat(path, &st) == 0 && !S_ISDIR(st.st_mode) && !large_file_restart_names(conn, path, false)) {
            unlink(path);
        }
    }
    return 1;
}

} // extern "C"
