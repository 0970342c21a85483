// The mount utility behind vmcoll: mounts a directory, a collection or a
// structured file as a collection, unmounts one, or brings a mounted
// directory's listing up to date.
#include <tevra/grid_utils.h>

#include <cstring>
#include <string_view>

#include <tevra/client_api.h>
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/failure_report.h>
#include <tevra/key_value.h>
#include <tevra/log.h>
#include <tevra/target_resolution.h>

#include "reg_util.hpp"
#include "utility_common.hpp"

using tevra::utilities::copy_path;

namespace {

// What -m KIND sends: its collection type and, for some, a data type.
struct mount_kind {
    // short_name and name are both accepted as the text after -m.
    const char* short_name;
    const char* name;
    // Sent as COLLECTION_TYPE_KW.
    const char* collection_type;
    const char* data_type; // null: none sent
};

// Only the msso and tar kinds also send a data type.
constexpr mount_kind mount_kinds[] = {
    {"h", "haaw", HAAW_STRUCT_FILE_STR, nullptr},
    {"m", "msso", MSSO_STRUCT_FILE_STR, MSSO_DT_STR},
    {"t", "tar", TAR_STRUCT_FILE_STR, TAR_DT_STR},
    {"f", "filesystem", MOUNT_POINT_STR, nullptr},
    {"l", "link", LINK_POINT_STR, nullptr},
};

// The match is exact on either name. Null or unknown text gives null, and initCondForMcoll then
// sends no collection type at all.
const mount_kind* find_mount_kind(const char* text)
{
    if (!text) {
        return nullptr;
    }
    const std::string_view wanted(text);
    for (const mount_kind& kind : mount_kinds) {
        if (wanted == kind.short_name || wanted == kind.name) {
            return &kind;
        }
    }
    return nullptr;
}

// One request naming path as the object path.
int mount_request(rcComm_t* conn, dataObjInp_t& input, grixPath_t& path, int (*call)(rcComm_t*, dataObjInp_t*))
{
    // The look-up only tells the server's answer apart; what exists there is
    // the server's to judge.
    getGrixObjType(conn, &path);
    // A path that does not fit the object-path buffer ends the request before anything is sent.
    if (const int status = copy_path(input.objPath, path.resolvedPath); status < 0) {
        return status;
    }
    // The same input, with every keyword initCondForMcoll and the caller added, goes out with each
    // request.
    return call(conn, &input);
}

} // namespace

extern "C" {

// The input is zeroed before options are checked, so it is empty even when the call returns
// USER_INPUT_OPTION_ERR.
int initCondForMcoll(grixEnv* env, grixArguments_t* options, dataObjInp_t* dataObjInp)
{
    if (!dataObjInp) {
        grixLog(LOG_ERROR, "initCondForReg: NULL dataObjOprInp input");
        return USER__NULL_INPUT_ERR;
    }
    *dataObjInp = dataObjInp_t{};
    if (!options) {
        return USER_INPUT_OPTION_ERR;
    }
    keyValPair_t* kw = &dataObjInp->condInput;
    if (options->collectionMode) {
        addKeyVal(kw, COLLECTION_KW, "");
    }
    if (const int status = tevra::utilities::add_destination_resource("initCondForReg", env, *options, kw);
        status < 0) {
        return status;
    }
    if (options->physicalPath) {
        // -p ORs bit 1 (value 2) into oprType and leaves the other bits as they are.
        dataObjInp->oprType |= 1 << 1;
    }
    // -U with -m unmounts: taking a mount away must never turn into
    // making one.
    if (options->unregister) {
        // Checked before -m, so -U with -m sends the unmount type.
        addKeyVal(kw, COLLECTION_TYPE_KW, UNMOUNT_STR);
    }
    else if (options->mount) {
        if (const mount_kind* kind = find_mount_kind(options->mountKind)) {
            addKeyVal(kw, COLLECTION_TYPE_KW, kind->collection_type);
            if (kind->data_type) {
                addKeyVal(kw, DATA_TYPE_KW, kind->data_type);
            }
        }
    }
    else if (!options->physicalPath && !options->sizeOnly) {
        // Without -U or -m, only -p or the size-only option selects the synchronise path in
        // mcollUtil.
        grixLog(LOG_ERROR, "initCondForMcoll: -U or -m must be used. ");
        return USER_INPUT_OPTION_ERR;
    }
    return 0;
}

int mcollUtil(rcComm_t* conn, grixEnv* env, grixArguments_t* options, grixPathInp_t* paths)
{
    if (!paths) {
        return USER__NULL_INPUT_ERR;
    }
    if (!conn) {
        return USER__NULL_INPUT_ERR;
    }
    dataObjInp_t input{};
    const int prepared = initCondForMcoll(env, options, &input);
    if (prepared < 0) {
        // The keyword pairs already added are released before returning.
        clearKeyVal(&input.condInput);
        return prepared;
    }
    int remembered = 0;
    for (int i = 0; i < paths->srcCount; ++i) {
        grixPath_t& source = paths->srcPath[i];
        const char* subject = source.resolvedPath;
        // The failure count taken here lets the report below be skipped when a callee already
        // reported this path.
        const unsigned long reported = grixFailureCount();
        int status = 0;
        if (options->unregister) {
            status = mount_request(conn, input, source, rcPhyPathReg);
        }
        else if (options->mount) {
            // Mounting needs both what to mount and a destination; without one, each source fails
            // here.
            if (!paths->destPath) {
                grixReportFailure(USER_INPUT_PATH_ERR, "cannot mount", subject, nullptr,
                                  "give what to mount and the collection to mount it at");
                status = USER_INPUT_PATH_ERR;
            }
            else {
                subject = paths->destPath->resolvedPath;
                // The source becomes the file path and the destination becomes the object path of
                // the request.
                addKeyVal(&input.condInput, FILE_PATH_KW, source.resolvedPath);
                status = mount_request(conn, input, *paths->destPath, rcPhyPathReg);
            }
        }
        else if (options->sizeOnly || options->physicalPath) {
            status = mount_request(conn, input, source, rcSyncMountedColl);
        }
        else {
            status = USER_INPUT_OPTION_ERR;
        }
        // CAT_NO_ROWS_FOUND is not treated as a failure.
        if (status < 0 && status != CAT_NO_ROWS_FOUND) {
            grixLogError(LOG_ERROR, status, "vmcoll error");
            if (grixFailureCount() == reported) {
                grixReportFailure(status, options->unregister ? "cannot unmount"
                                          : options->mount    ? "cannot mount"
                                                              : "cannot synchronise",
                                  subject, nullptr, nullptr);
            }
            // The last failure is the one returned: failures -A then -B return -B.
            remembered = status;
        }
    }
    clearKeyVal(&input.condInput);
    return remembered;
}

} // extern "C"
