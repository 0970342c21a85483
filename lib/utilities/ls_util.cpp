// The listing utility behind vls.
#include <tevra/namespace_utils.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <tevra/client_api.h>
#include <tevra/collection_iterator.hpp>
#include <tevra/collection_reader.h>
#include <tevra/error_codes.h>
#include <tevra/exception.hpp>
#include <tevra/failure_report.h>
#include <tevra/log.h>
#include <tevra/query_columns.h>
#include <tevra/target_resolution.h>

#include "filesystem/query_condition.hpp"

namespace fs = tevra::experimental::filesystem;

namespace {

enum class detail { names, long_listing, very_long_listing };

// A null options pointer gives the names-only level; very long listing is tested first, so it wins
// when both flags are set.
detail detail_of(const grixArguments_t* options)
{
    if (options && options->veryLongListing) {
        return detail::very_long_listing;
    }
    return options && options->longListing ? detail::long_listing : detail::names;
}

// A catalog time (seconds since the epoch) as local "YYYY-MM-DD.hh:mm".
std::string local_time(const std::string& seconds)
{
    // Text that is empty or has anything after the digits comes back unchanged, so "12ab" prints
    // as "12ab" and not as a time.
    char* end = nullptr;
    const long long value = std::strtoll(seconds.c_str(), &end, 10);
    if (seconds.empty() || *end != '\0') {
        return seconds;
    }
    const std::time_t when = static_cast<std::time_t>(value);
    struct tm local {};
    // The 32-byte buffer holds the 16 characters the format yields for a four-digit year.
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d.%H:%M", &local);
    return text;
}

// Names level prints only the object name. The other levels print one line per entry: owner,
// replica number, resource, size, local time, '&' for a replica status above zero, then the name.
// Very long listing adds a second line with checksum and data type ("-" when empty) and the
// physical path.
void print_data_object(const fs::collection_entry& e, detail level)
{
    const std::string name = e.path().object_name().string();
    if (level == detail::names) {
        std::printf("  %s\n", name.c_str());
        return;
    }
    std::printf("  %-10s %4d %-16s %12lld %s %c %s\n", e.owner.c_str(), e.replica_number, e.resource.c_str(),
                static_cast<long long>(e.data_size), local_time(e.modify_time).c_str(),
                e.replica_status > 0 ? '&' : ' ', name.c_str());
    if (level == detail::very_long_listing) {
        std::printf("    %s    %s    %s\n", e.checksum.empty() ? "-" : e.checksum.c_str(),
                    e.data_type.empty() ? "-" : e.data_type.c_str(), e.physical_path.c_str());
    }
}

// Both long levels add all_replicas, so each replica comes back as an entry of its own. data_first
// asks for data objects ahead of sub-collections.
fs::collection_options options_for(detail level, bool data_first)
{
    fs::collection_options options = data_first ? fs::collection_options::data_objects_first
                                                : fs::collection_options::none;
    if (level == detail::very_long_listing) {
        options = options | fs::collection_options::very_long_listing | fs::collection_options::all_replicas;
    }
    else if (level == detail::long_listing) {
        options = options | fs::collection_options::long_listing | fs::collection_options::all_replicas;
    }
    return options;
}

// The replicas of one data object, through a query of its own rows.
int list_data_object(rcComm_t* conn, const fs::path& object, detail level)
{
    // Names alone need no catalog query.
    if (level == detail::names) {
        std::printf("  %s\n", object.object_name().c_str());
        return 0;
    }
    genQueryInp_t inp{};
    // The flag picks the query's columns; the two conditions below pin the rows to exactly this
    // collection and object name.
    int status = setQueryInpForData(level == detail::very_long_listing ? FLAG_VERY_LONG : FLAG_LONG, &inp);
    if (status == 0) {
        status = addInxVal(&inp.sqlCondInp, COL_COLL_NAME, tevra::query::equals(object.parent_path().string()).c_str());
    }
    if (status == 0) {
        status = addInxVal(&inp.sqlCondInp, COL_DATA_NAME, tevra::query::equals(object.object_name().string()).c_str());
    }
    inp.maxRows = MAX_GEN_QUERY_ROWS;
    genQueryOut_t* out = nullptr;
    if (status == 0) {
        // The query runs only when every setup step succeeded; otherwise out stays null and the
        // loop below does nothing.
        status = rcGenQuery(conn, &inp, &out);
    }
    // A result column holds rowCnt fixed-width cells of len bytes each, so row 2 of a 64-byte
    // column starts at byte 128. strnlen stops at len for a cell with no terminator.
    auto text = [out](int column, int row) -> std::string {
        const sqlResult_t* r = getSqlResultByInx(out, column);
        if (!r || !r->value || r->len <= 0) {
            return {};
        }
        const char* cell = r->value + static_cast<size_t>(row) * static_cast<size_t>(r->len);
        return std::string(cell, strnlen(cell, static_cast<size_t>(r->len)));
    };
    for (int row = 0; status >= 0 && out && row < out->rowCnt; ++row) {
        fs::collection_entry e;
        e.entry_path = object;
        e.owner = text(COL_D_OWNER_NAME, row);
        // An empty cell converts to 0.
        e.replica_number = std::atoi(text(COL_DATA_REPL_NUM, row).c_str());
        e.replica_status = std::atoi(text(COL_D_REPL_STATUS, row).c_str());
        e.resource = text(COL_D_RESC_NAME, row);
        e.data_size = std::strtoll(text(COL_DATA_SIZE, row).c_str(), nullptr, 10);
        e.modify_time = text(COL_D_MODIFY_TIME, row);
        e.checksum = text(COL_D_DATA_CHECKSUM, row);
        e.data_type = text(COL_DATA_TYPE_NAME, row);
        e.physical_path = text(COL_D_DATA_PATH, row);
        print_data_object(e, level);
    }
    freeGenQueryOut(&out);
    clearGenQueryInp(&inp);
    // Freeing happens on every path; a query that found no rows counts as success.
    return status == CAT_NO_ROWS_FOUND ? 0 : status;
}

int list_collection(rcComm_t* conn, const fs::path& collection, detail level, bool recursive)
{
    // The heading comes first even when listing then fails.
    std::printf("%s:\n", collection.c_str());
    try {
        if (!recursive) {
            for (fs::client::collection_iterator it(*conn, collection, options_for(level, false)), end; it != end;
                 ++it) {
                if (it->is_collection()) {
                    // Sub-collections appear as "C- path" and are not descended into.
                    std::printf("  C- %s\n", it->path().c_str());
                }
                else {
                    print_data_object(*it, level);
                }
            }
            return 0;
        }
        // Each collection's data objects come before its sub-collections, so
        // every entry printed belongs to the heading just above it.
        for (fs::client::recursive_collection_iterator it(*conn, collection, options_for(level, true)), end;
             it != end; ++it) {
            if (it->is_collection()) {
                // Each sub-collection gets a heading of its own rather than a "C-" line.
                std::printf("%s:\n", it->path().c_str());
            }
            else {
                print_data_object(*it, level);
            }
        }
    }
    catch (const tevra::exception& e) {
        // A library exception ends this collection's listing; it is logged, reported under the
        // collection's path, and its code is returned.
        grixLog(LOG_ERROR, "%s", e.client_display_what());
        grixReportFailure(static_cast<int>(e.code()), "cannot list", collection.c_str(), nullptr, nullptr);
        return static_cast<int>(e.code());
    }
    return 0;
}

} // namespace

extern "C" int lsUtil(rcComm_t* conn, grixEnv* /*env*/, grixArguments_t* options, grixPathInp_t* paths)
{
    // env is never read.
    if (!conn || !paths) {
        return USER__NULL_INPUT_ERR;
    }
    const detail level = detail_of(options);
    const bool recursive = options && options->recursive;
    int saved = 0;
    for (int i = 0; i < paths->srcCount; ++i) {
        grixPath_t& source = paths->srcPath[i];
        int status = getGrixObjType(conn, &source);
        // A missing path is reported here and listing moves on to the next path.
        if (status == STATE_MISSING) {
            grixReportFailure(USER_FILE_DOES_NOT_EXIST, "cannot list", source.resolvedPath, nullptr,
                              "no such data object or collection");
            status = USER_FILE_DOES_NOT_EXIST;
        }
        else if (status >= 0) {
            // Every kind other than a collection goes through the per-object query.
            status = source.objType == OBJ_COLLECTION ? list_collection(conn, source.resolvedPath, level, recursive)
                                                      : list_data_object(conn, source.resolvedPath, level);
        }
        else {
            grixReportFailure(status, "cannot look up", source.resolvedPath, nullptr, nullptr);
        }
        // Only the first failure is kept: failures -A then -B return -A, while the later paths are
        // still listed.
        if (status < 0 && saved == 0) {
            saved = status;
        }
    }
    return saved;
}
