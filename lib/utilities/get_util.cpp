// The download utility: data objects and collection trees to local files.
#include <tevra/get_util.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tevra/client_api.h>
#include <tevra/collection_reader.h>
#include <tevra/condition_keywords.h>
#include <tevra/connection.h>
#include <tevra/error_codes.h>
#include <tevra/failure_report.h>
#include <tevra/local_dir.h>
#include <tevra/local_walk.hpp>
#include <tevra/log.h>
#include <tevra/pack.h>
#include <tevra/progress_report.h>
#include <tevra/put_util.h>
#include <tevra/runtime_util.h>
#include <tevra/string_util.h>
#include <tevra/target_resolution.h>
#include <tevra/transfer.h>

#include "utilities/partial_download.hpp"
#include "utilities/resumed_run.hpp"
#include "utilities/transfer_run.hpp"
#include "utilities/utility_common.hpp"

using namespace tevra::utilities;

namespace {

// The collections of the current download walk: one reached again (a link
// back to an ancestor) is not entered a second time.
thread_local std::vector<std::string> collection_chain;

// The constructor pushes the collection unless its exact text is already in the chain, and the
// destructor pops only what was pushed. The chain therefore matches the recursion on every return
// path of getCollUtil.
struct chain_entry {
    bool entered = false;
    explicit chain_entry(const std::string& collection)
    {
        for (const std::string& c : collection_chain) {
            if (c == collection) {
                grixLog(LOG_NOTICE, "getCollUtil: %s is already being downloaded (a loop); not entered again",
                        collection.c_str());
                return;
            }
        }
        collection_chain.push_back(collection);
        entered = true;
    }
    ~chain_entry()
    {
        if (entered) {
            collection_chain.pop_back();
        }
    }
};

// Whether the grid holds a checksum the download can be verified against.
int has_checksum(rcComm_t* conn, const char* objPath)
{
    dataObjInp_t inp{};
    copy_fitting(inp.objPath, MAX_NAME_LEN, objPath);
    grixObjStat_t* stat = nullptr;
    const int status = rcObjStat(conn, &inp, &stat);
    // Returns rcObjStat's negative status on failure, 1 when the stat holds a non-empty checksum,
    // and 0 otherwise.
    const int result = status < 0 ? status : (stat && stat->chksum[0] != '\0') ? 1 : 0;
    // The stat is freed through its packing instruction rather than with free.
    freePackedStruct(stat, "GrixObjStat_PI", nullptr);
    return result;
}

int get_sources(rcComm_t** conn, grixEnv* env, grixArguments_t* options, grixPathInp_t* paths, dataObjInp_t& doi,
                grixRestart_t& restart)
{
    // The lambda runs for each source and target pair that transfer_sources hands over, and its
    // status goes back to transfer_sources.
    return transfer_sources(*paths, false, restart, *options, "getUtil: get error for %s, status = %d",
                            "cannot download", [&](grixPath_t& source, grixPath_t& target) {
        if (target.objType == OBJ_LOCAL_FILE) {
            // doi is shared by all sources, so the keyword a directory target adds must be removed
            // again before a later single-file target.
            rmKeyVal(&doi.condInput, TRANSLATED_PATH_KW);
            // "-" means standard output, which has no local file to record in the restart
            // bookkeeping.
            if (std::strcmp(target.resolvedPath, "-") != 0) {
                begin_file(*conn, restart, target.resolvedPath, false, &doi.condInput);
            }
            return getDataObjUtil(*conn, source.resolvedPath, target.resolvedPath, source.objSize, source.fileMode,
                                  options, &doi);
        }
        if (target.objType == OBJ_LOCAL_DIR) {
            // A directory target sets the restart state from its path before the recursive
            // download starts.
            setStateForRestart(&restart, target.resolvedPath, options);
            addKeyVal(&doi.condInput, TRANSLATED_PATH_KW, "");
            return getCollUtil(conn, source.resolvedPath, target.resolvedPath, env, options, &doi, &restart);
        }
        grixLog(LOG_ERROR, "getUtil: invalid get dest objType %d for %s", target.objType, target.resolvedPath);
        return static_cast<int>(USER_INPUT_PATH_ERR);
    });
}

} // namespace

extern "C" {

int getUtil(rcComm_t** conn, grixEnv* env, grixArguments_t* options, grixPathInp_t* paths)
{
    if (!paths || !conn || !*conn || !options) {
        return USER__NULL_INPUT_ERR;
    }
    // The ticket is set on the connection before any query or transfer.
    if (const int status = set_ticket_of(*conn, *options); status < 0) {
        return status;
    }
    dataObjInp_t doi{};
    grixRestart_t restart{};
    // Each preparation step runs only when the ones before it succeeded.
    int status = initCondForGet(*conn, options, &doi, &restart);
    if (status >= 0) {
        status = tevra::disallow_file_dir_mix_on_command_line(options, paths);
    }
    if (status >= 0) {
        status = prepare_restart_plan(*conn, restart, *paths, false);
    }
    if (status >= 0) {
        status = resolve_targets_once(*conn, *paths, "getUtil: resolveGrixTarget error, status = %d");
    }
    // Progress totals are gathered only when a GUI callback is installed: files count directly,
    // negative sizes count as 0, and collections are sized by a query.
    if (status >= 0 && gGuiProgressCB) {
        (*conn)->operProgress = operProgress_t{};
        for (int i = 0; i < paths->srcCount && status >= 0; ++i) {
            if (paths->targPath[i].objType == OBJ_LOCAL_FILE) {
                (*conn)->operProgress.totalNumFiles++;
                (*conn)->operProgress.totalFileSize += paths->srcPath[i].objSize > 0 ? paths->srcPath[i].objSize : 0;
            }
            else {
                status = getCollSizeForProgStat(*conn, paths->srcPath[i].resolvedPath, &(*conn)->operProgress);
            }
        }
    }
    // What fails before anything moves fails the same way again: no retry.
    const bool moving = status >= 0;
    if (moving) {
        // An interrupted large-file transfer is resumed before the sources are downloaded.
        resume_large_file_transfer(*conn, false);
        status = get_sources(conn, env, options, paths, doi, restart);
    }
    // The restart file is closed on both paths, with the flag telling whether the run succeeded.
    closeRestartFile(&restart, status >= 0);
    clearKeyVal(&doi.condInput);
    if (!moving) {
        return status;
    }
    // A retry reruns the whole of getUtil with the same arguments, so the conditions and restart
    // file are built afresh each time.
    return retry_after_reconnect(conn, env, options, status, [&] { return getUtil(conn, env, options, paths); },
                                 {"getUtil: rcReconnect error for %s", "Retry get successful\n",
                                  "getUtil: retry getUtil error"});
}

int initCondForGet(rcComm_t* conn, grixArguments_t* options, dataObjInp_t* dataObjInp, grixRestart_t* restart)
{
    // The input is zeroed first; with no options it stays zeroed and 0 is returned without conn or
    // restart being checked.
    if (!dataObjInp) {
        grixLog(LOG_ERROR, "initCondForGet: NULL dataObjOprInp input");
        return USER__NULL_INPUT_ERR;
    }
    *dataObjInp = dataObjInp_t{};
    if (!options) {
        return 0;
    }
    if (!conn || !restart) {
        return USER__NULL_INPUT_ERR;
    }
    *restart = grixRestart_t{};
    int status = check_option_texts(*options, "initCondForGet");
    if (status < 0) {
        return status;
    }
    dataObjInp->oprType = GET_OPR;
    dataObjInp->openFlags = O_RDONLY;
    keyValPair_t& c = dataObjInp->condInput;
    status = add_shared_keywords(*options, c);
    // Each keyword step runs only while status is still 0, so the first failure skips the rest and
    // is returned below.
    if (status == 0 && options->verifyChksumFlag) {
        status = addKeyVal(&c, VERIFY_CHKSUM_KW, "");
    }
    if (options->count) {
        // A count of 0 is passed on as -1; any other value is used as given.
        dataObjInp->numThreads = options->countValue == 0 ? -1 : options->countValue;
    }
    if (status == 0 && options->resource) {
        status = addKeyVal(&c, RESC_NAME_KW, options->resourceString);
    }
    if (status == 0 && options->ticket) {
        status = addKeyVal(&c, TICKET_KW, options->ticketString);
    }
    // A download only takes a read lock, so --wlock is changed to one.
    if (status == 0 && (options->rlock || options->wlock)) {
        if (options->wlock) {
            grixLog(LOG_NOTICE, "initCondForPut: --wlock not supported, changing it to --rlock");
        }
        status = addKeyVal(&c, LOCK_TYPE_KW, READ_LOCK_TYPE);
    }
    if (status < 0) {
        return status;
    }
    if (options->restart) {
        if ((status = openRestartFile(options->restartPath, restart)) < 0) {
            grixLogError(LOG_ERROR, status, "initCondForPut: openRestartFile of %s errno", options->restartPath);
            grixReportFailure(status, "cannot open the restart file", nullptr, options->restartPath, nullptr);
            return status;
        }
        // A fresh restart file, with nothing done yet, is marked as a non-bulk operation.
        if (restart->doneCnt == 0) {
            std::strcpy(restart->oprType, NON_BULK_OPR_KIND);
        }
    }
    // Retries need a restart file, either -X or the large-file restart.
    if (options->retry && !options->restart && !options->largeFileRestart) {
        grixLog(LOG_ERROR, "initCondForGet: --retries must be used with -X option");
        grixReportFailure(USER_INPUT_OPTION_ERR, "--retries needs a restart file:", nullptr, nullptr,
                          "add -X FILE or --lfrestart FILE");
        return USER_INPUT_OPTION_ERR;
    }
    return enable_large_file_restart(conn, *options, "initCondForPut");
}

int getDataObjUtil(rcComm_t* conn, char* srcPath, char* targPath, int64_t srcSize, unsigned int dataMode,
                   grixArguments_t* options, dataObjInp_t* dataObjInp)
{
    if (!srcPath || !targPath) {
        grixLog(LOG_ERROR, "getDataObjUtil: NULL srcPath or targPath input");
        return USER__NULL_INPUT_ERR;
    }
    if (!conn || !dataObjInp) {
        return USER__NULL_INPUT_ERR;
    }
    const bool to_stdout = std::strcmp(targPath, "-") == 0;
    // A transfer already completed by the large-file restart only has its file put in place, or
    // nothing at all for standard output.
    if (finished_by_large_file_restart(conn, srcPath)) {
        return to_stdout ? 0 : place_restarted_download(conn, targPath, dataMode);
    }
    const bool verbose = options && options->verbose;
    timeval start{};
    if (verbose) {
        gettimeofday(&start, nullptr);
    }
    // The progress flag is 0 at the start of a file and 2 at its end.
    if (gGuiProgressCB) {
        copy_fitting(conn->operProgress.curFileName, MAX_NAME_LEN, srcPath);
        conn->operProgress.curFileSize = srcSize;
        conn->operProgress.curFileSizeDone = 0;
        conn->operProgress.flag = 0;
        gGuiProgressCB(&conn->operProgress);
    }
    // A source path that does not fit leaves the input unchanged and is refused.
    if (!copy_fitting(dataObjInp->objPath, MAX_NAME_LEN, srcPath)) {
        return USER_PATH_EXCEEDS_MAX;
    }
    // Another replica than the one measured may be read: announce no size.
    dataObjInp->dataSize = (options && (options->replNum || options->resource)) ? 0 : srcSize;

    if (options && options->verifyChksumFlag) {
        // Verification is checked before anything is read: with no grid checksum, the download
        // would have nothing to verify against.
        const int known = has_checksum(conn, srcPath);
        if (known <= 0) {
            const int status = known < 0 ? known : USER_CHKSUM_NOT_VERIFIED;
            grixLog(LOG_ERROR, "getDataObjUtil: no checksum to verify %s against", srcPath);
            grixReportFailure(status, "cannot verify", srcPath, nullptr,
                              known < 0 ? nullptr
                                        : "the grid holds no checksum for it (upload it with -k, or leave out -K)");
            return status;
        }
    }

    // The count before the transfer lets report_unless_reported skip a second report when the
    // transfer itself already reported the failure.
    const unsigned long reported = grixFailureCount();
    int status = 0;
    std::string note;
    if (to_stdout) {
        status = rcDataObjGet(conn, dataObjInp, targPath);
    }
    else {
        struct stat st {};
        // lstat makes an existing link at the target count as an existing file; without -f the
        // download is refused before any data moves.
        if (lstat(targPath, &st) == 0 && !(options && options->force)) {
            grixReportFailure(OVERWRITE_WITHOUT_FORCE_FLAG, "cannot download to", nullptr, targPath,
                              "the local file exists; use -f to overwrite");
            return OVERWRITE_WITHOUT_FORCE_FLAG;
        }
        status = get_through_partial(conn, dataObjInp, targPath, dataMode, note);
    }
    if (status < 0) {
        // A local file that could not be written is named with the system's
        // reason; a failure of the server (its storage) names the object.
        const char* const local = to_stdout ? "standard output" : targPath;
        // The connection records which status came from the local side, and the report then names
        // the local file instead of the object.
        const bool local_side = status == conn->localFailure;
        report_unless_reported(reported, status, local_side ? "cannot write" : "cannot download",
                               local_side ? nullptr : srcPath, local_side ? local : nullptr,
                               note.empty() ? nullptr : note.c_str());
        return status;
    }
    if (verbose) {
        timeval end{};
        gettimeofday(&end, nullptr);
        printTiming(conn, srcPath, srcSize, to_stdout ? nullptr : targPath, &start, &end);
    }
    if (gGuiProgressCB) {
        conn->operProgress.totalNumFilesDone++;
        // Negative sizes add nothing to the total done.
        conn->operProgress.totalFileSizeDone += srcSize > 0 ? srcSize : 0;
        conn->operProgress.curFileSizeDone = srcSize;
        conn->operProgress.flag = 2;
        gGuiProgressCB(&conn->operProgress);
    }
    return status;
}

int getCollUtil(rcComm_t** conn, char* srcColl, char* targDir, grixEnv* env, grixArguments_t* options,
                dataObjInp_t* dataObjInp, grixRestart_t* restart)
{
    if (!srcColl || !targDir) {
        grixLog(LOG_ERROR, "getCollUtil: NULL srcColl or targDir input");
        return USER__NULL_INPUT_ERR;
    }
    if (!conn || !*conn || !options || !dataObjInp || !restart) {
        return USER__NULL_INPUT_ERR;
    }
    // Without -r a collection is refused with a hint; nothing is opened.
    if (!options->recursive) {
        grixLog(LOG_ERROR, "getCollUtil: -r option must be used for getting %s collection", srcColl);
        grixReportFailure(USER_INPUT_OPTION_ERR, "is a collection:", srcColl, nullptr, "use -r");
        return USER_INPUT_OPTION_ERR;
    }
    if (options->redirectConnection) {
        copy_fitting(dataObjInp->objPath, MAX_NAME_LEN, srcColl);
        redirectConnToRescSvr(conn, dataObjInp, env, options->reconnect ? 200 : 0);
        // The redirect happens once: clearing the flag keeps recursive calls, and the caller's
        // later sources, from redirecting again.
        options->redirectConnection = 0;
    }
    // A collection already in the current chain is skipped with 0, which keeps a link back to an
    // ancestor from recursing without end.
    const chain_entry chain(srcColl);
    if (!chain.entered) {
        return 0;
    }
    printCollOrDir(targDir, OBJ_LOCAL_DIR, options, dataObjInp->specColl);
    collHandle_t handle{};
    int status = rclOpenCollection(*conn, srcColl, 0, &handle);
    if (status < 0) {
        grixLog(LOG_ERROR, "getCollUtil: rclOpenCollection of %s error. status = %d", srcColl, status);
        grixReportFailure(status, "cannot open collection", srcColl, nullptr, nullptr);
        return status;
    }
    int remembered = 0;
    collEnt_t entry{};
    while ((status = rclReadCollection(*conn, &handle, &entry)) >= 0) {
        // The failure count is taken per entry, so each entry's failure is reported at most once.
        const unsigned long reported = grixFailureCount();
        if (entry.objType == OBJ_DATA) {
            const std::string name = entry.dataName ? entry.dataName : "";
            const std::string object = join_path(entry.collName ? entry.collName : srcColl, name);
            // A name the check rejects is skipped and remembered, and the other entries are still
            // downloaded.
            if (!is_safe_local_name(name)) {
                grixLog(LOG_ERROR, "getCollUtil: refused the object name [%s] in %s", name.c_str(), srcColl);
                grixReportFailure(USER_INPUT_PATH_ERR, "refused a name from the server in", srcColl, nullptr,
                                  "it is not a plain file name");
                remembered = USER_INPUT_PATH_ERR;
                continue;
            }
            const std::string local = join_path(targDir, name);
            // Both paths must fit with their terminator, so a length equal to MAX_NAME_LEN is
            // refused.
            if (local.size() >= MAX_NAME_LEN || object.size() >= MAX_NAME_LEN) {
                grixReportFailure(USER_PATH_EXCEEDS_MAX, "cannot download", object.c_str(), local.c_str(),
                                  "the local path is too long");
                remembered = USER_PATH_EXCEEDS_MAX;
                continue;
            }
            // Writable, terminated copies are needed because the called functions take char
            // pointers.
            std::vector<char> local_text(local.begin(), local.end());
            local_text.push_back('\0');
            std::vector<char> object_text(object.begin(), object.end());
            object_text.push_back('\0');
            // A negative state means the restart file no longer matches and stops the listing; 0
            // means the file is already done and is skipped; a positive state downloads it.
            const int state = chkStateForResume(*conn, restart, local_text.data(), options, OBJ_LOCAL_FILE,
                                                &dataObjInp->condInput, 1);
            if (state < 0) {
                grixReportFailure(state, "cannot resume at", object.c_str(), local.c_str(),
                                  "the collection no longer matches the restart file");
                remembered = state;
                break;
            }
            if (state == 0) {
                continue;
            }
            begin_file(*conn, *restart, local_text.data(), false, &dataObjInp->condInput);
            const int64_t size = entry.dataSize;
            const unsigned int mode = entry.dataMode;
            status = getDataObjUtil(*conn, object_text.data(), local_text.data(), size, mode, options, dataObjInp);
            if (status >= 0) {
                // Only a successful download is recorded in the restart file.
                if (const int written = procAndWriteRestartFile(restart, local_text.data()); written < 0) {
                    grixLog(LOG_ERROR, "getCollUtil: procAndWriteRestartFile failed for %s. status = %d",
                            local.c_str(), written);
                    remembered = written;
                }
            }
            else {
                grixLog(LOG_ERROR, "getCollUtil: getDataObjUtil failed for %s. status = %d", local.c_str(), status);
                report_unless_reported(reported, status, "cannot download", object.c_str(), local.c_str());
                remembered = status;
            }
        }
        else if (entry.objType == OBJ_COLLECTION) {
            const std::string collection = entry.collName ? entry.collName : "";
            char parent[MAX_NAME_LEN];
            char element[MAX_NAME_LEN];
            // collName holds the sub-collection's full path; only its last element names the local
            // directory.
            status = splitPathByKey(collection.c_str(), parent, sizeof parent, element, sizeof element, '/');
            if (status < 0) {
                grixLog(LOG_ERROR, "getCollUtil:: splitPathByKey for %s error, status = %d", collection.c_str(),
                        status);
                remembered = status;
                break;
            }
            if (!is_safe_local_name(element)) {
                grixReportFailure(USER_INPUT_PATH_ERR, "refused a name from the server in", srcColl, nullptr,
                                  "it is not a plain directory name");
                remembered = USER_INPUT_PATH_ERR;
                continue;
            }
            const std::string local = join_path(targDir, element);
            if (local.size() >= MAX_NAME_LEN) {
                grixReportFailure(USER_PATH_EXCEEDS_MAX, "cannot download", collection.c_str(), local.c_str(),
                                  "the local path is too long");
                remembered = USER_PATH_EXCEEDS_MAX;
                continue;
            }
            // The directory is made below targDir with mode 0750; when that fails, the
            // sub-collection is skipped.
            if (const int made = mkdirR(targDir, local.c_str(), 0750); made < 0) {
                // Nothing of the sub-collection can go below it.
                grixReportFailure(made, "cannot make directory", nullptr, local.c_str(), nullptr);
                remembered = made;
                continue;
            }
            std::vector<char> local_text(local.begin(), local.end());
            local_text.push_back('\0');
            std::vector<char> collection_text(collection.begin(), collection.end());
            collection_text.push_back('\0');
            // The sub-collection's own special-collection record, for the
            // length of its download.
            specColl_t spec = entry.specColl;
            specColl_t* const saved = dataObjInp->specColl;
            // spec is a copy on this frame and stays valid through the recursive call; the
            // caller's pointer is restored right after it.
            dataObjInp->specColl = spec.collClass != 0 ? &spec : nullptr;
            status = getCollUtil(conn, collection_text.data(), local_text.data(), env, options, dataObjInp, restart);
            dataObjInp->specColl = saved;
            // CAT_NO_ROWS_FOUND from a sub-collection is not treated as a failure.
            if (status < 0 && status != CAT_NO_ROWS_FOUND) {
                grixLog(LOG_ERROR, "getCollUtil: getCollUtil failed for %s. status = %d", collection.c_str(), status);
                remembered = status;
            }
        }
        // With a restart file open, the first remembered failure ends the listing; without one,
        // the remaining entries are still tried.
        if (remembered < 0 && restart->fd > 0) {
            break;
        }
    }
    // The read loop ends with a negative status, and CAT_NO_ROWS_FOUND and SYS_NOT_SUPPORTED_RSYNC
    // count as a normal end. Any other status is reported only when no entry failure was already
    // remembered.
    if (status < 0 && status != CAT_NO_ROWS_FOUND && status != SYS_NOT_SUPPORTED_RSYNC && remembered == 0) {
        grixReportFailure(status, "cannot list collection", srcColl, nullptr, nullptr);
        remembered = status;
    }
    rclCloseCollection(&handle);
    // The result is the last remembered failure, or 0.
    return remembered < 0 ? remembered : 0;
}

} // extern "C"
