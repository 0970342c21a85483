// The collection-making utility behind vmkdir.
#include <tevra/namespace_utils.h>

#include <cstring>

#include <tevra/client_api.h>
#include <tevra/error_codes.h>
#include <tevra/failure_report.h>
#include <tevra/log.h>
#include <tevra/target_resolution.h>

extern "C" int mkdirUtil(rcComm_t* conn, grixArguments_t* options, grixPathInp_t* paths)
{
    if (!conn || !paths) {
        return USER__NULL_INPUT_ERR;
    }
    // -p: the physicalPath flag of the option table, given without a value.
    const bool parents = options && options->physicalPath;
    int saved = 0;
    for (int i = 0; i < paths->srcCount; ++i) {
        const char* collection = paths->srcPath[i].resolvedPath;
        int status = 0;
        const char* why = nullptr;
        if (parents) {
            status = mkCollR(conn, "", collection);
        }
        else {
            collInp_t inp{};
            std::memcpy(inp.collName, collection, MAX_NAME_LEN);
            status = rcCollCreate(conn, &inp);
            if (status == CAT_NAME_EXISTS_AS_COLLECTION || status == CAT_NAME_EXISTS_AS_DATAOBJ) {
                why = "it exists already";
            }
        }
        if (status < 0) {
            grixLogError(LOG_ERROR, status, "mkdirUtil: cannot create %s", collection);
            grixReportFailure(status, "cannot create collection", collection, nullptr, why);
            if (saved == 0) {
                saved = status;
            }
        }
    }
    return saved;
}
