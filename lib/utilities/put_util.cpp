// The upload utility: files and directory trees into the grid.
#include <tevra/put_util.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <tevra/buffer_crypt.hpp>
#include <tevra/checksum.h>
#include <tevra/client_api.h>
#include <tevra/condition_keywords.h>
#include <tevra/connection.h>
#include <tevra/error_codes.h>
#include <tevra/exception.hpp>
#include <tevra/failure_report.h>
#include <tevra/local_walk.hpp>
#include <tevra/log.h>
#include <tevra/progress_report.h>
#include <tevra/runtime_util.h>
#include <tevra/target_resolution.h>

#include "utilities/resumed_run.hpp"
#include "utilities/transfer_run.hpp"
#include "utilities/utility_common.hpp"

using namespace tevra::utilities;

namespace {

// Longest target a put sends (servers append to it).
constexpr size_t max_target_len = 1022;

// Returns the text sent as DATA_TYPE_KW: "generic" without -D or with an empty name, "tar file"
// for "t" or "tar", and any other name unchanged.
const char* data_type_of(const grixArguments_t& options)
{
    if (!options.dataType || !options.dataTypeName || !*options.dataTypeName) {
        return "generic";
    }
    if (std::strcmp(options.dataTypeName, "t") == 0 || std::strcmp(options.dataTypeName, "tar") == 0) {
        return "tar file";
    }
    return options.dataTypeName;
}

// The names in dir, sorted, so that every run walks in the same order (a
// resumed run counts the files an earlier run finished). "." and ".." left
// out. -317000 - errno when dir cannot be read.
int sorted_names(const char* dir, std::vector<std::string>& names)
{
    DIR* d = opendir(dir);
    if (!d) {
        const int err = errno;
        grixLog(LOG_ERROR, "Error ecountered when processing directory %s for put: %s", dir, std::strerror(err));
        return USER_INPUT_PATH_ERR - err;
    }
    for (;;) {
        // errno is cleared so a null from readdir can be told apart: a nonzero errno is a read
        // error, and zero is the end of the listing.
        errno = 0;
        const dirent* entry = readdir(d);
        if (!entry) {
            // A read error is only logged. The names read before it are still sorted and 0 is
            // returned.
            if (errno != 0) {
                grixLog(LOG_ERROR, "Error ecountered when processing directory %s for put: %s", dir,
                        std::strerror(errno));
            }
            break;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return 0;
}

// Fills doi's keywords, and boi's in bulk mode, from the options. Each keyword step runs only
// while status is 0, so the first failing addKeyVal stops the rest and its status is returned.
int add_put_keywords(rcComm_t* conn, grixEnv* env, grixArguments_t& options, dataObjInp_t& doi, bulkOprInp_t* boi)
{
    keyValPair_t& c = doi.condInput;
    int status = add_shared_keywords(options, c);
    // In bulk mode the checksum, force and purge flags go on the bulk input instead of the object
    // input. Without bulk, only the registration checksum is added here.
    if (options.bulk && boi) {
        status = status < 0 ? status : initAttriArrayOfBulkOprInp(boi);
        for (const auto& [given, keyword] : {std::pair{options.regChksumFlag, REG_CHKSUM_KW},
                                             std::pair{options.verifyChksumFlag, VERIFY_CHKSUM_KW},
                                             std::pair{options.force, FORCE_FLAG_KW},
                                             std::pair{options.purgeCache, PURGE_CACHE_KW}}) {
            if (status == 0 && given) {
                status = addKeyVal(&boi->condInput, keyword, "");
            }
        }
    }
    else if (status == 0 && options.regChksumFlag) {
        status = addKeyVal(&c, REG_CHKSUM_KW, "");
    }
    if (status == 0 && options.all) {
        status = addKeyVal(&c, ALL_KW, "");
    }
    if (status == 0) {
        status = addKeyVal(&c, DATA_TYPE_KW, data_type_of(options));
    }
    if (status == 0 && options.physicalPath) {
        status = addKeyVal(&c, FILE_PATH_KW, options.physicalPathString);
    }
    // -R goes under DEST_RESC_NAME_KW. Without it, the environment's default resource goes under
    // DEF_RESC_NAME_KW. With neither, no resource keyword is sent.
    const char* resource = options.resource ? options.resourceString : nullptr;
    const char* resource_kw = DEST_RESC_NAME_KW;
    if (!resource && env && env->grixDefResource[0] != '\0') {
        resource = env->grixDefResource;
        resource_kw = DEF_RESC_NAME_KW;
    }
    if (status == 0 && resource) {
        status = addKeyVal(&c, resource_kw, resource);
        if (status == 0 && options.bulk && boi) {
            status = addKeyVal(&boi->condInput, resource_kw, resource);
        }
    }
    // Both lock options end up as a write lock; --rlock only adds a notice.
    if (status == 0 && (options.wlock || options.rlock)) {
        if (options.rlock) {
            grixLog(LOG_NOTICE, "initCondForPut: --rlock not supported, changing it to --wlock");
        }
        status = addKeyVal(&c, LOCK_TYPE_KW, WRITE_LOCK_TYPE);
    }
    if (status == 0 && options.metadataText && *options.metadataText) {
        status = addKeyVal(&c, METADATA_INCLUDED_KW, options.metadataText);
    }
    if (status == 0 && options.aclText && *options.aclText) {
        status = addKeyVal(&c, ACL_INCLUDED_KW, options.aclText);
    }
    if (options.count) {
        // Set regardless of status. A countValue of 0 becomes -1, and any other count is used as
        // given.
        doi.numThreads = options.countValue == 0 ? -1 : options.countValue;
    }
    doi.openFlags = O_RDWR;
    (void)conn;
    return status;
}

// Opens the -X file into restart. A file with doneCnt 0 is new and is stamped with this run's
// kind, bulk or not. A file with progress must have been written by the same kind; otherwise it is
// closed and NO_LOCAL_FILE_RSYNC_IN_MSI is returned.
int open_put_restart(grixArguments_t& options, grixRestart_t& restart)
{
    int status = openRestartFile(options.restartPath, &restart);
    if (status < 0) {
        grixLogError(LOG_ERROR, status, "initCondForPut: openRestartFile of %s error", options.restartPath);
        grixReportFailure(status, "cannot open the restart file", nullptr, options.restartPath,
                          status == SYS_INVALID_INPUT_PARAM ? "not a restart file of this program" : nullptr);
        return status;
    }
    const char* wanted = options.bulk ? BULK_OPR_KIND : NON_BULK_OPR_KIND;
    if (restart.doneCnt == 0) {
        std::strcpy(restart.oprType, wanted);
        return 0;
    }
    if (std::strcmp(restart.oprType, wanted) != 0) {
        const char* message = options.bulk ? "initCondForPut: -b cannot be used to restart this vput"
                                           : "initCondForPut: -b must be used to restart this vput";
        grixLog(LOG_ERROR, "%s", message);
        grixReportFailure(NO_LOCAL_FILE_RSYNC_IN_MSI, "cannot resume from", nullptr, options.restartPath,
                          options.bulk ? "the interrupted run was not a bulk upload: leave out -b"
                                       : "the interrupted run was a bulk upload: add -b");
        closeRestartFile(&restart, 0);
        return NO_LOCAL_FILE_RSYNC_IN_MSI;
    }
    return 0;
}

void count_for_progress(rcComm_t* conn, grixArguments_t* options, grixPathInp_t* paths, int& status)
{
    // Does nothing without a GUI callback. conn must be non-null. Counts file sources by their
    // objSize (negatives as 0) and walks local directories. status carries the first walk failure
    // and ends the loop.
    if (!gGuiProgressCB) {
        return;
    }
    conn->operProgress = operProgress_t{};
    for (int i = 0; i < paths->srcCount && status >= 0; ++i) {
        // A file source is recognised by its resolved target being a data object, and a directory
        // by its own type.
        if (paths->targPath[i].objType == OBJ_DATA) {
            conn->operProgress.totalNumFiles++;
            conn->operProgress.totalFileSize += paths->srcPath[i].objSize > 0 ? paths->srcPath[i].objSize : 0;
        }
        else if (paths->srcPath[i].objType == OBJ_LOCAL_DIR) {
            status = getDirSizeForProgStat(options, paths->srcPath[i].resolvedPath, &conn->operProgress);
        }
    }
}

int put_sources(rcComm_t** conn, grixEnv* env, grixArguments_t* options, grixPathInp_t* paths,
                dataObjInp_t& doi, bulkOprInp_t& boi, grixRestart_t& restart)
{
    // Runs the lambda once per source/target pair through transfer_sources, and its return value
    // is that pair's status.
    return transfer_sources(*paths, true, restart, *options, "putUtil: put error for %s, status = %d",
                            "cannot upload", [&](grixPath_t& source, grixPath_t& target) {
        if (target.objType == OBJ_DATA) {
            const int allowed = path_allowed(options, source.resolvedPath);
            // 0 means the path is excluded and is skipped without error; a negative result is
            // passed on.
            if (allowed <= 0) {
                return allowed;
            }
            const int mode = getPathStMode(source.resolvedPath);
            // Keeps the permission, setuid, setgid and sticky bits (07777), and sends 0 when no
            // usable mode is found. Example: 0100644 becomes 0644.
            doi.createMode = mode > 0 ? (mode & 07777) : 0;
            begin_file(*conn, restart, target.resolvedPath, true, &doi.condInput);
            return putFileUtil(*conn, source.resolvedPath, target.resolvedPath, source.objSize, options, &doi);
        }
        if (target.objType == OBJ_COLLECTION) {
            // This is added to the shared doi, so it stays set for every later source in this run.
            addKeyVal(&doi.condInput, RECURSIVE_OPR_KW, "1");
            setStateForRestart(&restart, target.resolvedPath, options);
            return options->bulk ? bulkPutDirUtil(conn, source.resolvedPath, target.resolvedPath, env, options, &doi,
                                                  &boi, &restart)
                                 : putDirUtil(conn, source.resolvedPath, target.resolvedPath, env, options, &doi,
                                              &boi, &restart, nullptr);
        }
        grixLog(LOG_ERROR, "putUtil: invalid put dest objType %d for %s", target.objType, target.resolvedPath);
        return static_cast<int>(USER_INPUT_PATH_ERR);
    });
}

} // namespace

extern "C" {

int putUtil(rcComm_t** conn, grixEnv* env, grixArguments_t* options, grixPathInp_t* paths)
{
    // The steps run in order, each only while status is non-negative: ticket, option keywords and
    // restart file, file/directory mix check, restart plan, target resolution, sanity check, then
    // progress totals. Only after all of them does anything move.
    if (!paths || !conn || !*conn || !options) {
        return USER__NULL_INPUT_ERR;
    }
    if (const int status = set_ticket_of(*conn, *options); status < 0) {
        return status;
    }
    dataObjInp_t doi{};
    bulkOprInp_t boi{};
    grixRestart_t restart{};
    int status = initCondForPut(*conn, env, options, &doi, &boi, &restart);
    if (status >= 0) {
        status = tevra::disallow_file_dir_mix_on_command_line(options, paths);
    }
    if (status >= 0) {
        status = prepare_restart_plan(*conn, restart, *paths, true);
    }
    if (status >= 0) {
        status = resolve_targets_once(*conn, *paths, "putUtil: resolveGrixTarget error, status = %d");
    }
    std::map<std::string, std::string> seen;
    if (status >= 0) {
        status = tevra::file_system_sanity_check(seen, options, paths);
    }
    if (status >= 0) {
        count_for_progress(*conn, options, paths, status);
    }
    // What fails before anything moves fails the same way again: no retry.
    const bool moving = status >= 0;
    if (moving) {
        resume_large_file_transfer(*conn, true);
        status = put_sources(conn, env, options, paths, doi, boi, restart);
    }
    // A finished run needs no restart record any more.
    closeRestartFile(&restart, status >= 0);
    clearKeyVal(&doi.condInput);
    clearBulkOprInp(&boi);
    // A failure before any transfer returns at once, without going through retry_after_reconnect.
    if (!moving) {
        return status;
    }
    // A retry calls putUtil again with the same arguments, so every step above runs again,
    // including opening the restart file.
    return retry_after_reconnect(conn, env, options, status, [&] { return putUtil(conn, env, options, paths); },
                                 {"putUtil: rcReconnect error for %s", "Retry put successful\n",
                                  "putUtil: retry putUtil error"});
}

int initCondForPut(rcComm_t* conn, grixEnv* env, grixArguments_t* options, dataObjInp_t* dataObjInp,
                   bulkOprInp_t* bulkOprInp, grixRestart_t* restart)
{
    // Resets dataObjInp, bulkOprInp (when given) and restart before filling them. bulkOprInp is
    // required only in bulk mode. The restart file is opened only with -X, and the large-file
    // restart is set up last.
    if (!options) {
        grixLog(LOG_ERROR, "initCondForPut :: NULL grixArgs");
        return USER__NULL_INPUT_ERR;
    }
    if (!dataObjInp) {
        grixLog(LOG_ERROR, "initCondForPut: NULL dataObjOprInp input");
        return USER__NULL_INPUT_ERR;
    }
    if (options->bulk && !bulkOprInp) {
        grixLog(LOG_ERROR, "initCondForPut: NULL bulkOprInp input");
        return USER__NULL_INPUT_ERR;
    }
    if (!conn || !restart) {
        return USER__NULL_INPUT_ERR;
    }
    *dataObjInp = dataObjInp_t{};
    if (bulkOprInp) {
        *bulkOprInp = bulkOprInp_t{};
    }
    *restart = grixRestart_t{};
    // Every option text is checked before any keyword is added.
    int status = check_option_texts(*options, "initCondForPut");
    if (status < 0) {
        return status;
    }
    // Example: -p data/f is refused, while -p /data/f is accepted.
    if (options->physicalPath && options->physicalPathString[0] != '/') {
        grixLog(LOG_ERROR, "initCondForPut: physical path [%s] must be absolute, not relative",
                options->physicalPathString);
        return USER_INPUT_PATH_ERR;
    }
    if ((status = add_put_keywords(conn, env, *options, *dataObjInp, bulkOprInp)) < 0) {
        return status;
    }
    // This is checked after the keywords were added, so on this error the caller still has to
    // clear dataObjInp's keywords.
    if (options->retry && !options->restart && !options->largeFileRestart) {
        grixLog(LOG_ERROR, "initCondForPut: --retries must be used with -X or --lfrestart option");
        grixReportFailure(USER_INPUT_OPTION_ERR, "--retries needs a restart file:", nullptr, nullptr,
                          "add -X FILE or --lfrestart FILE");
        return USER_INPUT_OPTION_ERR;
    }
    if (options->restart && (status = open_put_restart(*options, *restart)) < 0) {
        return status;
    }
    return enable_large_file_restart(conn, *options, "initCondForPut");
}

int putFileUtil(rcComm_t* conn, char* srcPath, char* targPath, int64_t srcSize, grixArguments_t* options,
                dataObjInp_t* dataObjInp)
{
    if (!srcPath || !targPath) {
        grixLog(LOG_ERROR, "putFileUtil: NULL srcPath or targPath input");
        return USER__NULL_INPUT_ERR;
    }
    if (!conn || !dataObjInp) {
        return USER__NULL_INPUT_ERR;
    }
    // A file that the large-file restart records as finished is skipped and counts as success.
    if (finished_by_large_file_restart(conn, targPath)) {
        return 0;
    }
    const bool verbose = options && options->verbose;
    timeval start{};
    if (verbose) {
        gettimeofday(&start, nullptr);
    }
    // Flag 0 announces the file to the GUI before the transfer. srcSize is passed as given here,
    // while the done totals below count a negative size as 0.
    if (gGuiProgressCB) {
        copy_fitting(conn->operProgress.curFileName, MAX_NAME_LEN, srcPath);
        conn->operProgress.curFileSize = srcSize;
        conn->operProgress.curFileSizeDone = 0;
        conn->operProgress.flag = 0;
        gGuiProgressCB(&conn->operProgress);
    }
    int status = 0;
    // The registration checksum takes precedence; verification runs only without it. Verification
    // checksums the local file with the environment's default hash scheme and sends the result
    // under VERIFY_CHKSUM_KW.
    if (options && options->regChksumFlag) {
        addKeyVal(&dataObjInp->condInput, REG_CHKSUM_KW, "");
    }
    else if (options && options->verifyChksumFlag) {
        grixEnv env{};
        if ((status = getGrixEnv(&env)) < 0) {
            grixLog(LOG_ERROR, "putFileUtil - failed to capture grix env %d", status);
            return status;
        }
        status = rcChksumLocFile(srcPath, VERIFY_CHKSUM_KW, &dataObjInp->condInput, env.grixDefaultHashScheme);
        if (status < 0) {
            grixLogError(LOG_ERROR, status, "putFileUtil: rcChksumLocFile error for %s, status = %d", srcPath, status);
            grixReportFailure(status, "cannot compute the checksum of", nullptr, srcPath, nullptr);
            return status;
        }
    }
    // Checked before the strcpy into objPath, so a target of 1023 characters is refused.
    if (std::strlen(targPath) > max_target_len) {
        grixLog(LOG_ERROR, "putFileUtil: target path too long: %.64s...", targPath);
        grixReportFailure(USER_PATH_EXCEEDS_MAX, "cannot upload", nullptr, srcPath, "the object path is too long");
        return USER_PATH_EXCEEDS_MAX;
    }
    std::strcpy(dataObjInp->objPath, targPath);
    dataObjInp->dataSize = srcSize;
    status = rcDataObjPut(conn, dataObjInp, srcPath);
    if (status < 0) {
        // The local file is named only when it is at fault; a failure of the
        // server (its storage) names the object.
        const bool local_side = status == conn->localFailure;
        grixReportFailure(status, local_side ? "cannot read" : "cannot upload", local_side ? nullptr : targPath,
                          local_side ? srcPath : nullptr, nullptr);
        return status;
    }
    exit_point_for_tests();
    if (verbose) {
        timeval end{};
        gettimeofday(&end, nullptr);
        // Both srcSize and srcPath are passed, so printTiming can fall back to the local file's
        // size when srcSize is negative.
        printTiming(conn, targPath, srcSize, srcPath, &start, &end);
    }
    if (gGuiProgressCB) {
        conn->operProgress.totalNumFilesDone++;
        conn->operProgress.totalFileSizeDone += srcSize > 0 ? srcSize : 0;
        conn->operProgress.curFileSizeDone = srcSize;
        conn->operProgress.flag = 2;
        gGuiProgressCB(&conn->operProgress);
    }
    return status;
}

int putDirUtil(rcComm_t** conn, char* srcDir, char* targColl, grixEnv* env, grixArguments_t* options,
               dataObjInp_t* dataObjInp, bulkOprInp_t* bulkOprInp, grixRestart_t* restart,
               BulkUploadState* bulkState)
{
    // Uploads the sorted entries of srcDir below targColl, recursing into subdirectories. With
    // bulkState the walk is one pass of bulkPutDirUtil; without it, every file goes through
    // putFileUtil. Failures of single entries are remembered and the walk goes on, unless a
    // restart file is open.
    if (!srcDir || !targColl) {
        grixLog(LOG_ERROR, "putDirUtil: NULL srcDir or targColl input");
        return USER__NULL_INPUT_ERR;
    }
    if (!conn || !*conn || !options || !dataObjInp || !restart) {
        return USER__NULL_INPUT_ERR;
    }
    // The directory itself is checked for exclusion first, and 0 skips it silently.
    const int allowed = path_allowed(options, srcDir);
    if (allowed <= 0) {
        return allowed;
    }
    if (!options->recursive) {
        grixLog(LOG_ERROR, "putDirUtil: -r option must be used for putting %s directory", srcDir);
        grixReportFailure(USER_INPUT_OPTION_ERR, "is a directory:", nullptr, srcDir, "use -r");
        return USER_INPUT_OPTION_ERR;
    }
    // Redirection happens at most once: the flag is cleared so nested calls and later sources do
    // not redirect again.
    if (options->redirectConnection && !options->force) {
        copy_fitting(dataObjInp->objPath, MAX_NAME_LEN, targColl);
        redirectConnToRescSvr(conn, dataObjInp, env, options->reconnect ? 200 : 0);
        options->redirectConnection = 0;
    }
    struct stat dir_st {};
    if (stat(srcDir, &dir_st) != 0 || !S_ISDIR(dir_st.st_mode)) {
        grixLog(LOG_ERROR, "putDirUtil: opendir local dir error for %s, errno = %d\n", srcDir, errno);
        return USER_INPUT_PATH_ERR;
    }
    // A directory reached again through a link while it is still being
    // walked is left out.
    const tevra::local_dir_visit visit(srcDir);
    if (!visit.entered()) {
        return 0;
    }
    if (options->verbose) {
        std::printf("C- %s:\n", targColl);
    }
    std::vector<std::string> names;
    int status = sorted_names(srcDir, names);
    if (status < 0) {
        // getErrno recovers the errno that sorted_names folded into status.
        grixReportFailure(status, "cannot read directory", nullptr, srcDir, std::strerror(getErrno(status)));
        return status;
    }
    // Without bulkState the pass is 0 and every file is uploaded. LARGE_FILE_PASS skips files of
    // at most MAX_BULK_OPR_FILE_SIZE bytes and SMALL_FILE_PASS skips larger ones, so a file of
    // exactly that size goes in the small pass. Directories are entered in both passes.
    const int pass = bulkState ? bulkState->bulkFlag : 0;
    int remembered = 0;
    for (const std::string& name : names) {
        const std::string local = join_path(srcDir, name);
        const std::string target = join_path(targColl, name);
        // The failure count is taken before this entry, so report_unless_reported reports only
        // when nothing was reported for it meanwhile, and not again after putFileUtil has
        // reported.
        const unsigned long reported = grixFailureCount();
        // Both paths must fit MAX_NAME_LEN buffers together with their terminator.
        if (local.size() >= MAX_NAME_LEN || target.size() >= MAX_NAME_LEN) {
            grixLog(LOG_ERROR, "putDirUtil: path too long below %s: %.64s...", srcDir, name.c_str());
            grixReportFailure(USER_PATH_EXCEEDS_MAX, "cannot upload", nullptr, local.c_str(), "the path is too long");
            remembered = USER_PATH_EXCEEDS_MAX;
            continue;
        }
        const int ok = path_allowed(options, local);
        if (ok <= 0) {
            // An excluded entry (0) leaves remembered as it was, while a negative answer replaces
            // it.
            remembered = ok < 0 ? ok : remembered;
            continue;
        }
        struct stat st {};
        if (stat(local.c_str(), &st) != 0) {
            // Gone since the directory was read: remembered, and the walk
            // goes on with the other entries.
            grixLog(LOG_ERROR, "putDirUtil: stat error for %s, errno = %d\n", local.c_str(), errno);
            grixReportFailure(USER_INPUT_PATH_ERR, "vanished during the upload:", nullptr, local.c_str(), nullptr);
            remembered = USER_INPUT_PATH_ERR;
            continue;
        }
        const bool is_file = S_ISREG(st.st_mode);
        // Sockets, devices and similar entries fail without a failure report.
        if (!is_file && !S_ISDIR(st.st_mode)) {
            grixLog(LOG_ERROR, "putDirUtil: unknown local path type for %s", local.c_str());
            remembered = USER_INPUT_PATH_ERR;
            continue;
        }
        if (is_file && ((pass == SMALL_FILE_PASS && st.st_size > MAX_BULK_OPR_FILE_SIZE) ||
                        (pass == LARGE_FILE_PASS && st.st_size <= MAX_BULK_OPR_FILE_SIZE))) {
            continue;
        }
        dataObjInp->createMode = static_cast<int>(st.st_mode & 07777);
        // Mutable copies are made because the callees take char*.
        std::vector<char> target_text(target.begin(), target.end());
        target_text.push_back('\0');
        std::vector<char> local_text(local.begin(), local.end());
        local_text.push_back('\0');

        // Read before chkStateForResume, which can clear RESTART_MATCHING on reaching the point
        // where the earlier run stopped. Comparing the state before and after finds that entry.
        const bool was_matching = restart->restartState & RESTART_MATCHING;
        status = chkStateForResume(*conn, restart, target_text.data(), options, is_file ? OBJ_DATA : OBJ_COLLECTION,
                                   &dataObjInp->condInput, 1);
        // A negative status ends the whole walk, and 0 means the earlier run already handled this
        // entry.
        if (status < 0) {
            grixReportFailure(status, "cannot resume at", target_text.data(), nullptr,
                              "the tree no longer matches the restart file");
            return status;
        }
        if (status == 0) {
            continue;
        }
        if (is_file) {
            if (pass == SMALL_FILE_PASS) {
                // The interrupted run had sent the batch that follows its last
                // recorded one, which may have arrived: the same batch is sent
                // again over it.
                const bool resumed_here = was_matching && !(restart->restartState & RESTART_MATCHING);
                if (resumed_here && restart->startedPath[0] != '\0' && bulkOprInp && bulkState) {
                    setForceFlagForRestart(bulkOprInp, bulkState);
                }
                // When adding this file (count + 1, and size + st_size summed in 64 bits) fills
                // the batch, begin_batch records this target first.
                if (bulkState && bulk_batch_full(bulkState->count + 1, int64_t{bulkState->size} + st.st_size)) {
                    begin_batch(*restart, target_text.data());
                }
                status = bulkPutFileUtil(*conn, local_text.data(), target_text.data(), st.st_size,
                                         static_cast<int>(st.st_mode & 07777), options, bulkOprInp, bulkState);
                // A refused overwrite is noted on the restart state.
                if (status == OVERWRITE_WITHOUT_FORCE_FLAG) {
                    batch_refused(*restart);
                }
            }
            else {
                begin_file(*conn, *restart, target_text.data(), true, &dataObjInp->condInput);
                try {
                    status = putFileUtil(*conn, local_text.data(), target_text.data(), st.st_size, options,
                                         dataObjInp);
                }
                catch (const tevra::exception& e) {
                    grixLog(LOG_ERROR, "%s", e.client_display_what());
                    // An exception from the upload becomes this entry's status, so it is handled
                    // like any other failure.
                    status = static_cast<int>(e.code());
                }
            }
            // fd > 0 means a restart file is open. A plain or large-file upload counts one. In the
            // small pass, bulkPutFileUtil returns a positive count only when it sent a batch: 50
            // adds 50, and 0 records nothing yet.
            if (restart->fd > 0 && status >= 0) {
                if (pass != SMALL_FILE_PASS) {
                    restart->curCnt++;
                    writeRestartFile(restart, target_text.data());
                }
                else if (status > 0) {
                    restart->curCnt += status;
                    writeRestartFile(restart, target_text.data());
                }
            }
        }
        else {
            status = mkColl(*conn, target_text.data());
            if (status < 0) {
                grixLogError(LOG_ERROR, status, "putDirUtil: mkColl error for %s", target_text.data());
                grixReportFailure(status, "cannot create collection", target_text.data(), nullptr, nullptr);
                // SYS_INVALID_INPUT_PARAM ends the walk. Other mkColl failures skip this subtree
                // and are remembered below.
                if (status == SYS_INVALID_INPUT_PARAM) {
                    return status;
                }
            }
            else {
                status = putDirUtil(conn, local_text.data(), target_text.data(), env, options, dataObjInp, bulkOprInp,
                                    restart, bulkState);
            }
        }
        // CAT_NO_ROWS_FOUND is not treated as a failure.
        if (status < 0 && status != CAT_NO_ROWS_FOUND) {
            grixLogError(LOG_ERROR, status, "putDirUtil: put %s failed. status = %d", local.c_str(), status);
            report_unless_reported(reported, status, "cannot upload", target.c_str(), local.c_str());
            remembered = status;
            // With a restart file, the walk stops at the first failure, so no later entry is
            // written as done.
            if (restart->fd > 0) {
                return remembered;
            }
        }
    }
    return remembered;
}

int bulkPutDirUtil(rcComm_t** conn, char* srcDir, char* targColl, grixEnv* env, grixArguments_t* options,
                   dataObjInp_t* dataObjInp, bulkOprInp_t* bulkOprInp, grixRestart_t* restart)
{
    // Uploads srcDir in two putDirUtil passes that share restart. The first pass sends each large
    // file on its own. The second packs the small files into a BULK_OPR_BUF_SIZE buffer and sends
    // them in batches. A failed first pass skips the second.
    if (!conn || !srcDir || !targColl || !dataObjInp || !bulkOprInp || !restart) {
        return USER__NULL_INPUT_ERR;
    }
    BulkUploadState large{};
    large.bulkFlag = LARGE_FILE_PASS;
    int status = putDirUtil(conn, srcDir, targColl, env, options, dataObjInp, bulkOprInp, restart, &large);
    if (status < 0) {
        grixLogError(LOG_ERROR, status, "bulkPutDirUtil: Large files bulkPut error for %s", srcDir);
        return status;
    }
    BulkUploadState small{};
    small.bulkFlag = SMALL_FILE_PASS;
    // Both inputs point at the top collection for the bulk sends.
    copy_fitting(bulkOprInp->objPath, MAX_NAME_LEN, targColl);
    copy_fitting(dataObjInp->objPath, MAX_NAME_LEN, targColl);
    dataObjInp->dataSize = 0;
    small.dataObjInpBBuf.buf = std::malloc(BULK_OPR_BUF_SIZE);
    if (!small.dataObjInpBBuf.buf) {
        return SYS_MALLOC_ERR;
    }
    status = putDirUtil(conn, srcDir, targColl, env, options, dataObjInp, bulkOprInp, restart, &small);
    if (status < 0) {
        grixLogError(LOG_ERROR, status, "bulkPutDirUtil: Small files bulkPut error for %s", srcDir);
    }
    // What was read into the buffer before a failure is still sent.
    const int left = small.count;
    // Copied before sendBulkPut is given the state.
    const std::string last = small.cachedTargPath;
    if (left > 0) {
        begin_batch(*restart, last.c_str());
    }
    const int sent = sendBulkPut(*conn, bulkOprInp, &small, options);
    if (sent < 0) {
        grixLogError(LOG_ERROR, sent, "bulkPutDirUtil: tarAndBulkPut error for %s", srcDir);
        if (sent == OVERWRITE_WITHOUT_FORCE_FLAG) {
            batch_refused(*restart);
        }
        // The walk's own error takes precedence over the send error.
        status = status < 0 ? status : sent;
    }
    else if (left > 0 && restart->fd > 0) {
        restart->curCnt += left;
        writeRestartFile(restart, last.c_str());
    }
    clearBulkOprInfo(&small);
    std::free(small.dataObjInpBBuf.buf);
    return status;
}

int setSessionTicket(rcComm_t* conn, const char* ticket)
{
    // Sets a session ticket through rcTicketAdmin with the arguments "session", the ticket and
    // four empty strings. Local arrays are used because the fields take char*. A nonzero status is
    // printed and returned.
    if (!conn || !ticket) {
        return USER__NULL_INPUT_ERR;
    }
    ticketAdminInp_t inp{};
    char session[] = "session";
    char empty[] = "";
    inp.arg1 = session;
    inp.arg2 = const_cast<char*>(ticket);
    inp.arg3 = empty;
    inp.arg4 = empty;
    inp.arg5 = empty;
    inp.arg6 = empty;
    const int status = rcTicketAdmin(conn, &inp);
    if (status != 0) {
        std::printf("set ticket error %d \n", status);
    }
    return status;
}

int getPhyBunDir(const char* rootDir, const char* userName, char* outPath)
{
    if (!rootDir || !userName || !outPath) {
        return USER__NULL_INPUT_ERR;
    }
    // Picks an unused path of the form rootDir/userName.phybun.N for a random N, trying again
    // while stat finds that path. Nothing is created.
    for (;;) {
        const unsigned int number = tevra::getRandom<unsigned int>();
        const int n = std::snprintf(outPath, MAX_NAME_LEN, "%s/%s.phybun.%u", rootDir, userName, number);
        // If snprintf truncates at MAX_NAME_LEN, the result is USER_PATH_EXCEEDS_MAX.
        if (n < 0 || n >= MAX_NAME_LEN) {
            return USER_PATH_EXCEEDS_MAX;
        }
        struct stat st {};
        // Any stat failure, not only a missing path, counts as free.
        if (stat(outPath, &st) != 0) {
            return 0;
        }
    }
}

} // extern "C"
