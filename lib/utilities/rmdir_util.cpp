// The empty-collection removal utility behind vrmdir, with -p for the
// parents named on the way.
#include <tevra/grid_utils.h>

#include <cstdio>
#include <algorithm>
#include <string>

#include <tevra/client_api.h>
#include <tevra/collection_iterator.hpp>
#include <tevra/error_codes.h>
#include <tevra/exception.hpp>
#include <tevra/failure_report.h>
#include <tevra/filesystem_path.hpp>
#include <tevra/key_value.h>
#include <tevra/log.h>

#include "utility_common.hpp"

namespace {

namespace fs = tevra::experimental::filesystem;

// The name elements of what the user typed: "." and ".." name no
// collection of their own.
int name_elements(const std::string& typed)
{
    int count = 0;
    size_t start = 0;
    // The loop runs while start equals the size too, so the text after a final slash is still
    // examined. For "a/./b/" the elements are "a", ".", "b" and "", and only "a" and "b" are
    // counted, giving 2. An empty string makes one pass and gives 0.
    while (start <= typed.size()) {
        const size_t end = std::min(typed.find('/', start), typed.size());
        const std::string element = typed.substr(start, end - start);
        count += !element.empty() && element != "." && element != ".." ? 1 : 0;
        start = end + 1;
    }
    return count;
}

// Why path cannot go, or 0: the status and its reason.
int refusal(rcComm_t* conn, const fs::path& path, const char*& why)
{
    // Only the caller's check for a negative result decides whether the path is refused, and why
    // is set only on the refusing branches.
    const auto state = fs::client::status(*conn, path);
    if (state.type == fs::client::object_type::not_found || state.type == fs::client::object_type::none) {
        why = "no such collection";
        return USER_INPUT_PATH_ERR;
    }
    if (state.type != fs::client::object_type::collection) {
        why = "not a collection";
        return USER_INPUT_PATH_ERR;
    }
    if (!fs::client::is_empty(*conn, path)) {
        why = "the collection is not empty";
        return CAT_COLLECTION_NOT_EMPTY;
    }
    return 0;
}

} // namespace

extern "C" {

int rmdirCollUtil(rcComm_t* conn, grixArguments_t* options, int parentsFlag, grixPath_t path)
{
    if (!conn) {
        return USER__NULL_INPUT_ERR;
    }
    if (parentsFlag) {
        // Only the named collection's failure fails the run: the walk up
        // stops quietly at the first parent that has to stay.
        fs::path current(path.resolvedPath);
        // The walk up takes as many steps as the user typed name elements. For "a/b/c" it removes
        // c, then b, then a, and the parents above what was typed are left alone. Because "." and
        // ".." are not counted, "x/../y" gives 2 steps.
        const int steps = name_elements(tevra::utilities::bounded_text(path.inPath, MAX_NAME_LEN).data());
        for (int i = 0; i < steps; ++i) {
            try {
                const char* why = nullptr;
                // The pre-check runs before each removal, so a parent that is missing, not a
                // collection, or still holds something ends the walk.
                if (const int refused = refusal(conn, current, why); refused < 0) {
                    // On a parent (i > 0) a refusal returns 0, because the named collection is
                    // already gone.
                    if (i > 0) {
                        return 0;
                    }
                    grixReportFailure(refused, "cannot remove collection", current.c_str(), nullptr, why);
                    return refused;
                }
                // With -f the removal skips the trash.
                fs::client::remove(*conn, current,
                                   options && options->force ? fs::client::remove_options::no_trash
                                                             : fs::client::remove_options::none);
            }
            catch (const tevra::exception& e) {
                grixLog(LOG_ERROR, "rmdirCollUtil: %s", e.client_display_what());
                if (i > 0) {
                    return 0;
                }
                grixReportFailure(static_cast<int>(e.code()), "cannot remove collection", current.c_str(), nullptr,
                                  nullptr);
                return static_cast<int>(e.code());
            }
            // The next step works on the parent of the collection just removed.
            current = current.parent_path();
        }
        return 0;
    }
    const char* why = nullptr;
    // The same check is made without -p, so a refusal is reported with its reason before any
    // request goes to the server.
    if (const int refused = refusal(conn, fs::path(path.resolvedPath), why); refused < 0) {
        grixReportFailure(refused, "cannot remove collection", path.resolvedPath, nullptr, why);
        return refused;
    }
    dataObjInp_t dataObjInp{};
    collInp_t collInp{};
    // initCondForRm fills both records from the options, and the collection name is copied in only
    // if that succeeds.
    int status = initCondForRm(options, &dataObjInp, &collInp);
    if (status == 0) {
        status = tevra::utilities::copy_path(collInp.collName, path.resolvedPath);
    }
    if (status == 0) {
        status = rcRmColl(conn, &collInp, options && options->verbose ? 1 : 0);
        if (status < 0) {
            grixLogError(LOG_ERROR, status, "rmdirColl: rcRmColl failed with error %d", status);
            grixReportFailure(status, "cannot remove collection", path.resolvedPath, nullptr, nullptr);
        }
    }
    // Both keyword lists are cleared on every path out of this section, including after a failure.
    clearKeyVal(&dataObjInp.condInput);
    clearKeyVal(&collInp.condInput);
    return status;
}

int rmdirUtil(rcComm_t* conn, grixArguments_t* options, int parentsFlag, int count, grixPath_t paths[])
{
    // No paths, or a null array, is refused before anything is touched.
    if (count <= 0 || !paths) {
        return USER__NULL_INPUT_ERR;
    }
    // Every path is attempted even after a failure. The result is the first negative status, so
    // statuses 0, -A, -B return -A.
    int first_failure = 0;
    for (int i = 0; i < count; ++i) {
        const int status = rmdirCollUtil(conn, options, parentsFlag, paths[i]);
        if (status < 0 && first_failure == 0) {
            first_failure = status;
        }
    }
    return first_failure;
}

} // extern "C"
