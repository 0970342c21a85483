// Synchronisation of one pair: data object to local file, local file to
// data object, data object to data object. A pair is transferred when the
// target is missing, when its size differs (sizes only), or when the
// checksums differ; without a checksum on the grid side the server compares.
// A listing decides by the same rule: where a run would leave the comparison
// to the server, the listing asks the server for the checksums the pair
// lacks, so that it names exactly the pairs a run moves.
#include <tevra/rsync_util.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include <tevra/checksum.h>
#include <tevra/client_api.h>
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/error_name.h>
#include <tevra/get_util.h>
#include <tevra/hasher.hpp>
#include <tevra/log.h>
#include <tevra/progress_report.h>

#include "utilities/object_progress.hpp"
#include "utilities/rsync_internal.hpp"
#include "utilities/utility_common.hpp"

using namespace tevra::utilities;

namespace tevra::utilities {

void print_listing_line(const char* path, int64_t size)
{
    std::printf("%s   %" PRId64 "   N\n", path, size);
}

int64_t stat_modify_time(const grixPath_t& path)
{
    if (!path.statResult) {
        return -1;
    }
    const std::string_view text = bounded_text(path.statResult->modifyTime, TIME_LEN);
    return text.empty() ? -1 : std::strtoll(std::string(text).c_str(), nullptr, 10);
}

int64_t local_modify_time(const char* path)
{
    struct stat st {};
    return stat(path, &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
}

} // namespace tevra::utilities

namespace {

enum class decision { none, transfer, server };

// The one rule of every direction, for a run and for a listing alike. An
// empty checksum is one not known on this side of the connection.
decision decide(const grixArguments_t& options, bool target_present, int64_t source_size, int64_t target_size,
                std::string_view source_checksum, std::string_view target_checksum)
{
    if (!target_present) {
        return decision::transfer;
    }
    if (options.sizeOnly) {
        return source_size != target_size ? decision::transfer : decision::none;
    }
    if (source_checksum.empty() || target_checksum.empty()) {
        return decision::server;
    }
    return source_checksum == target_checksum ? decision::none : decision::transfer;
}

// The text of a keyword, "" when absent.
std::string_view value_of(keyValPair_t& conditions, const char* keyword)
{
    const char* value = getValByKey(&conditions, keyword);
    return value ? std::string_view(value) : std::string_view();
}

// The checksum the server holds for a data object, or computes (and
// records, as its comparison in a run does) when it holds none. Empty when
// it gives none: the pair then counts as one to transfer.
std::string grid_checksum(rcComm_t* conn, const char* path)
{
    dataObjInp_t input{};
    if (!copy_fitting(input.objPath, MAX_NAME_LEN, path)) {
        return {};
    }
    char* checksum = nullptr;
    const int status = rcDataObjChksum(conn, &input, &checksum);
    std::string text = status >= 0 && checksum ? checksum : "";
    std::free(checksum);
    clearKeyVal(&input.condInput);
    if (status < 0) {
        grixLogError(LOG_NOTICE, status, "rsync listing: no checksum of %s", path);
    }
    return text;
}

struct timer {
    timeval start{};
    explicit timer(bool on)
    {
        if (on) {
            gettimeofday(&start, nullptr);
        }
    }
};

// The scheme of a stored checksum; an unknown one prints why and is passed
// on as the look-up left it.
std::string scheme_of(const char* checksum)
{
    std::string scheme;
    const tevra::error result = tevra::get_hash_scheme_from_checksum(checksum, scheme);
    if (!result.ok()) {
        std::printf("%s", result.result().c_str());
    }
    return scheme;
}

// The local checksum under "rsyncChksum" (and "verifyChksum" when asked);
// scheme empty means the environment's default.
int local_checksum(const char* caller, const char* path, const std::string& scheme, bool verify,
                   keyValPair_t& conditions)
{
    const int status = rcChksumLocFile(path, RSYNC_CHKSUM_KW, &conditions, scheme.empty() ? nullptr : scheme.c_str());
    if (status < 0) {
        grixLogError(LOG_ERROR, status, "%s: rcChksumLocFile error for %s, status = %d", caller, path, status);
        return status;
    }
    if (verify) {
        return addKeyVal(&conditions, VERIFY_CHKSUM_KW, getValByKey(&conditions, RSYNC_CHKSUM_KW));
    }
    return 0;
}

// A listing cannot leave a comparison to the server, which would carry the
// transfer out: where a run would, the listing compares the server's
// checksum of object with the local file's in its scheme, which is what the
// server's comparison does.
int listing_decision(rcComm_t* conn, const char* caller, const char* object, const char* file, bool verify,
                     keyValPair_t& conditions, decision& next)
{
    const std::string stored = grid_checksum(conn, object);
    if (stored.empty()) {
        next = decision::transfer;
        return 0;
    }
    const int status = local_checksum(caller, file, scheme_of(stored.c_str()), verify, conditions);
    if (status < 0) {
        return status;
    }
    next = stored == value_of(conditions, RSYNC_CHKSUM_KW) ? decision::none : decision::transfer;
    return 0;
}

void report_verbose(rcComm_t* conn, const grixArguments_t* options, int status, bool moved, const grixPath_t& source,
                    const grixPath_t& target, const timer& clock)
{
    if (!options->verbose || options->longListing || status < 0) {
        return;
    }
    if (moved || status == SYS_RSYNC_TARGET_MODIFIED) {
        timeval end{};
        gettimeofday(&end, nullptr);
        printTiming(conn, source.resolvedPath, source.objSize, target.resolvedPath, &clock.start, &end);
    }
    else {
        printNoSync(source.resolvedPath, source.objSize, "a match");
    }
}

int server_compare(rcComm_t* conn, dataObjInp_t* input, const char* dest, const char* mode)
{
    addKeyVal(&input->condInput, RSYNC_DEST_PATH_KW, dest);
    addKeyVal(&input->condInput, RSYNC_MODE_KW, mode);
    const int status = rcDataObjRsync(conn, input);
    rmKeyVal(&input->condInput, RSYNC_DEST_PATH_KW);
    rmKeyVal(&input->condInput, RSYNC_MODE_KW);
    return status;
}

bool too_old(const grixArguments_t* options, int64_t modify_time, const grixPath_t& source)
{
    return options->age && modify_time >= 0 &&
           ageExceeded(options->ageMinutes, modify_time, source.resolvedPath, source.objSize) != 0;
}

} // namespace

extern "C" {

int ageExceeded(int ageMinutes, int64_t modifyTime, const char* path, int64_t size)
{
    static const int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (int64_t{ageMinutes} * 60 >= now - modifyTime) {
        return 0;
    }
    printNoSync(path, size, "age");
    return 1;
}

int rsyncDataToFileUtil(rcComm_t* conn, grixPath_t* srcPath, grixPath_t* targPath, grixArguments_t* options,
                        dataObjInp_t* dataObjInp)
{
    if (!srcPath || !targPath) {
        grixLog(LOG_ERROR, "rsyncDataToFileUtil: NULL srcPath or targPath input");
        return USER__NULL_INPUT_ERR;
    }
    if (!conn || !options || !dataObjInp) {
        return USER__NULL_INPUT_ERR;
    }
    if (too_old(options, stat_modify_time(*srcPath), *srcPath)) {
        return 0;
    }
    progress_object_started(conn, srcPath->resolvedPath, srcPath->objSize);
    const timer clock(options->verbose);
    keyValPair_t& conditions = dataObjInp->condInput;
    const bool present = targPath->objStatus == STATE_PRESENT;
    int status = 0;
    // The local checksum in the scheme of the stored one, or without one in
    // the default scheme, for the server's comparison.
    if (present && !options->sizeOnly &&
        (status = local_checksum("rsyncDataToFileUtil", targPath->resolvedPath,
                                 srcPath->checksum[0] != '\0' ? scheme_of(srcPath->checksum) : "", false,
                                 conditions)) < 0) {
        return status;
    }
    decision next = decide(*options, present, srcPath->objSize, targPath->objSize, srcPath->checksum,
                           value_of(conditions, RSYNC_CHKSUM_KW));
    if (next == decision::server && options->longListing &&
        (status = listing_decision(conn, "rsyncDataToFileUtil", srcPath->resolvedPath, targPath->resolvedPath,
                                   false, conditions, next)) < 0) {
        return status;
    }
    if (next == decision::server && options->verifyChksumFlag) {
        addKeyVal(&conditions, VERIFY_CHKSUM_KW, "");
    }
    if (!copy_fitting(dataObjInp->objPath, MAX_NAME_LEN, srcPath->resolvedPath)) {
        return USER_PATH_EXCEEDS_MAX;
    }
    dataObjInp->openFlags = 0;
    dataObjInp->dataSize = srcPath->objSize;
    if (next != decision::none && options->longListing) {
        print_listing_line(srcPath->resolvedPath, srcPath->objSize);
    }
    else if (next == decision::transfer) {
        grixArguments_t get_options = *options;
        get_options.force = 1;
        get_options.verbose = 0;
        get_options.verifyChksumFlag = 0;
        status = getDataObjUtil(conn, srcPath->resolvedPath, targPath->resolvedPath, srcPath->objSize,
                                srcPath->fileMode, &get_options, dataObjInp);
    }
    else if (next == decision::server) {
        status = server_compare(conn, dataObjInp, targPath->resolvedPath, "LOCAL_TO_TEVRA");
    }
    rmKeyVal(&conditions, RSYNC_CHKSUM_KW);
    rmKeyVal(&conditions, VERIFY_CHKSUM_KW);
    report_verbose(conn, options, status, next == decision::transfer, *srcPath, *targPath, clock);
    // A download counts itself as done.
    if (status >= 0 && !(next == decision::transfer && !options->longListing)) {
        progress_object_done(conn);
    }
    return status == SYS_RSYNC_TARGET_MODIFIED ? 0 : status;
}

int rsyncFileToDataUtil(rcComm_t* conn, grixPath_t* srcPath, grixPath_t* targPath, grixArguments_t* options,
                        dataObjInp_t* dataObjInp)
{
    if (!srcPath || !targPath) {
        grixLog(LOG_ERROR, "rsyncFileToDataUtil: NULL srcPath or targPath input");
        return USER__NULL_INPUT_ERR;
    }
    if (!conn || !options || !dataObjInp) {
        return USER__NULL_INPUT_ERR;
    }
    if (too_old(options, local_modify_time(srcPath->resolvedPath), *srcPath)) {
        return 0;
    }
    progress_object_started(conn, srcPath->resolvedPath, srcPath->objSize);
    const timer clock(options->verbose);
    keyValPair_t& conditions = dataObjInp->condInput;
    const bool verify = options->verifyChksumFlag != 0;
    const bool present = targPath->objStatus == STATE_PRESENT;
    int status = 0;
    // The local checksum in the scheme of the stored one, or without one in
    // the default scheme; -K sends it for the upload to be verified.
    if (((present && !options->sizeOnly) || (!present && verify)) &&
        (status = local_checksum("rsyncFileToDataUtil", srcPath->resolvedPath,
                                 present && targPath->checksum[0] != '\0' ? scheme_of(targPath->checksum) : "",
                                 verify, conditions)) < 0) {
        return status;
    }
    decision next = decide(*options, present, srcPath->objSize, targPath->objSize,
                           value_of(conditions, RSYNC_CHKSUM_KW), targPath->checksum);
    if (next == decision::server && options->longListing &&
        (status = listing_decision(conn, "rsyncFileToDataUtil", targPath->resolvedPath, srcPath->resolvedPath,
                                   verify, conditions, next)) < 0) {
        return status;
    }
    if (!copy_fitting(dataObjInp->objPath, MAX_NAME_LEN, targPath->resolvedPath)) {
        return USER_PATH_EXCEEDS_MAX;
    }
    dataObjInp->openFlags = 1;
    dataObjInp->dataSize = srcPath->objSize;
    // An upload registers its checksum, so that the next run compares it
    // here instead of asking the server to read the object.
    const bool add_reg = !getValByKey(&conditions, REG_CHKSUM_KW);
    if (add_reg) {
        addKeyVal(&conditions, REG_CHKSUM_KW, "");
    }
    if (next == decision::transfer) {
        if (options->longListing) {
            print_listing_line(srcPath->resolvedPath, srcPath->objSize);
        }
        else {
            status = rcDataObjPut(conn, dataObjInp, srcPath->resolvedPath);
        }
    }
    else if (next == decision::server) {
        status = server_compare(conn, dataObjInp, srcPath->resolvedPath, "TEVRA_TO_LOCAL");
    }
    if (add_reg) {
        rmKeyVal(&conditions, REG_CHKSUM_KW);
    }
    rmKeyVal(&conditions, RSYNC_CHKSUM_KW);
    rmKeyVal(&conditions, VERIFY_CHKSUM_KW);
    report_verbose(conn, options, status, next == decision::transfer, *srcPath, *targPath, clock);
    if (status >= 0) {
        progress_object_done(conn);
    }
    return status == SYS_RSYNC_TARGET_MODIFIED ? 0 : status;
}

int rsyncDataToDataUtil(rcComm_t* conn, grixPath_t* srcPath, grixPath_t* targPath, grixArguments_t* options,
                        dataObjCopyInp_t* dataObjCopyInp)
{
    if (!srcPath || !targPath) {
        grixLog(LOG_ERROR, "rsyncDataToDataUtil: NULL srcPath or targPath input");
        return USER__NULL_INPUT_ERR;
    }
    if (!conn || !options || !dataObjCopyInp) {
        return USER__NULL_INPUT_ERR;
    }
    if (too_old(options, stat_modify_time(*srcPath), *srcPath)) {
        return 0;
    }
    progress_object_started(conn, srcPath->resolvedPath, srcPath->objSize);
    const timer clock(options->verbose);
    const bool present = targPath->objStatus == STATE_PRESENT;
    decision next = decide(*options, present, srcPath->objSize, targPath->objSize, srcPath->checksum,
                           targPath->checksum);
    if (next == decision::server && options->longListing) {
        // Stored checksums of another scheme than the server's own make the
        // pair listed even where a run would find the bytes equal.
        const std::string source = srcPath->checksum[0] != '\0' ? std::string(srcPath->checksum)
                                                                 : grid_checksum(conn, srcPath->resolvedPath);
        const std::string target = targPath->checksum[0] != '\0' ? std::string(targPath->checksum)
                                                                  : grid_checksum(conn, targPath->resolvedPath);
        next = !source.empty() && source == target ? decision::none : decision::transfer;
    }
    dataObjInp_t& source = dataObjCopyInp->srcDataObjInp;
    dataObjInp_t& dest = dataObjCopyInp->destDataObjInp;
    if (!copy_fitting(source.objPath, MAX_NAME_LEN, srcPath->resolvedPath) ||
        !copy_fitting(dest.objPath, MAX_NAME_LEN, targPath->resolvedPath)) {
        return USER_PATH_EXCEEDS_MAX;
    }
    source.dataSize = srcPath->objSize;
    int status = 0;
    if (next != decision::none && options->longListing) {
        print_listing_line(srcPath->resolvedPath, srcPath->objSize);
    }
    else if (next == decision::transfer) {
        addKeyVal(&dest.condInput, DATA_SIZE_KW, std::to_string(srcPath->objSize).c_str());
        status = rcDataObjCopy(conn, dataObjCopyInp);
        rmKeyVal(&dest.condInput, DATA_SIZE_KW);
        if (status < 0) {
            const char* errno_name = nullptr;
            const char* name = grixErrorName(status, &errno_name);
            grixLog(LOG_ERROR, "rsyncDataToDataUtil - Failed to copy the object \"%s\" to \"%s\" %s %s",
                    srcPath->resolvedPath, targPath->resolvedPath, name, errno_name ? errno_name : "");
        }
    }
    else if (next == decision::server) {
        // The server compares the two objects named by the destination record.
        const dataObjInp_t saved = dest;
        copy_fitting(dest.objPath, MAX_NAME_LEN, srcPath->resolvedPath);
        dest.dataSize = srcPath->objSize;
        status = server_compare(conn, &dest, targPath->resolvedPath, "TEVRA_TO_TEVRA");
        std::memcpy(dest.objPath, saved.objPath, sizeof dest.objPath);
        dest.dataSize = saved.dataSize;
    }
    report_verbose(conn, options, status, next == decision::transfer, *srcPath, *targPath, clock);
    if (status >= 0) {
        progress_object_done(conn);
    }
    return status == SYS_RSYNC_TARGET_MODIFIED ? 0 : status;
}

} // extern "C"
