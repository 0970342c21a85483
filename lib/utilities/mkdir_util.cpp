// The collection-making utility behind vmkdir.
#include <tevra/namespace_utils.h>

#include <cstring>

#include <tevra/client_api.h>
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/failure_report.h>
#include <tevra/key_value.h>
#include <tevra/log.h>
#include <tevra/target_resolution.h>

extern "C" int mkdirUtil(rcComm_t* conn, grixArguments_t* options, grixPathInp_t* paths)
{
    if (!conn || !paths) {
        return USER__NULL_INPUT_ERR;
    }
    // One request per collection: with -p the server makes the missing
    // parents in the same transaction and takes an existing collection as done.
    collInp_t inp{};
    if (options && options->physicalPath) {
        addKeyVal(&inp.condInput, RECURSIVE_OPR_KW, "");
    }
    int saved = 0;
    int status = 0;
    for (int i = 0; i < paths->srcCount; ++i) {
        const char* collection = paths->srcPath[i].resolvedPath;
        std::memcpy(inp.collName, collection, MAX_NAME_LEN);
        status = rcCollCreate(conn, &inp);
        if (status < 0) {
            const bool exists = status == CAT_NAME_EXISTS_AS_COLLECTION || status == CAT_NAME_EXISTS_AS_DATAOBJ;
            // The collection missing is its parent, not the one asked for.
            const bool no_parent = status == CAT_UNKNOWN_COLLECTION && !(options && options->physicalPath);
            grixLogError(LOG_ERROR, status, "mkdirUtil: mkColl of %s error.", collection);
            grixReportFailure(status, "cannot create collection", collection, nullptr,
                              exists      ? "it exists already"
                              : no_parent ? "its parent collection does not exist; use -p to make it too"
                                          : nullptr);
            if (saved == 0) {
                saved = status;
            }
        }
    }
    clearKeyVal(&inp.condInput);
    return saved < 0 ? saved : status;
}
