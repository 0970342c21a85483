// The collection reader: open a collection, read its sub-collections and data
// objects one entry at a time, close it.
#include <tevra/collection_reader.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <tevra/client_api.h>
#include <tevra/error_codes.h>
#include <tevra/key_value.h>
#include <tevra/log.h>
#include <tevra/pack.h>

#include "filesystem/collection_pages.hpp"
#include "filesystem/query_condition.hpp"

using namespace tevra::collection;

namespace {

// Lists a collection's members one entry per call. rclOpenCollection checks that the path is a
// collection, keeps its stat and a copy of any special-collection record, and sets the state to
// opened. Each read_collection call then runs two passes, sub-collections then data objects or the
// reverse under FLAG_DATA_FIRST: a pass starts its query, reads rows page by page through
// ensure_collection_row or ensure_data_row, and ends with end_pass, which starts the other pass in
// the same call. The state goes opened, first queried, second queried, closed, and the first real
// failure is kept in firstPassStatus and returned when the listing ends. The query handle's
// callbacks wrap the client calls, casting the untyped connection back.
int client_query_spec_coll(void* conn, dataObjInp_t* inp, genQueryOut_t** out)
{
    return rcQuerySpecColl(static_cast<rcComm_t*>(conn), inp, out);
}

int client_gen_query(void* conn, genQueryInp_t* inp, genQueryOut_t** out)
{
    return rcGenQuery(static_cast<rcComm_t*>(conn), inp, out);
}

int client_get_hier(void* conn, get_hier_inp_t* inp, get_hier_out_t** out)
{
    return rcGetHierFromLeafId(static_cast<rcComm_t*>(conn), inp, out);
}

// The collection whose members the rows must name: the handle's own, or
// the linked one; none for other special collections, whose names the
// special-collection query chooses.
const char* row_root(const collHandle_t& handle)
{
    // Without a special-collection record the rows must lie under the opened path; a linked
    // collection's rows name the linked target instead.
    const specColl_t* spec = handle.dataObjInp.specColl;
    if (!spec) {
        return handle.dataObjInp.objPath;
    }
    return spec->collClass == linked_coll ? handle.linkedObjPath : nullptr;
}

// Rows that are neither the collection nor below it are dropped, whatever
// the server sent: a listing never strays outside what was asked for.
bool row_in_collection(const collHandle_t& handle, std::string_view row_collection, bool data_row)
{
    const char* root = row_root(handle);
    if (!root) {
        return true;
    }
    // Only an ordinary collection listed with FLAG_RECURSIVE lets data rows come from anywhere
    // below it; otherwise a data row must name the root exactly, and sub-collection rows are
    // tested against the subtree.
    const bool recursive = (handle.flags & FLAG_RECURSIVE) != 0 && !handle.dataObjInp.specColl;
    if (data_row && !recursive) {
        return row_collection == root;
    }
    return tevra::query::in_subtree(row_collection, root);
}

int next_collection(collHandle_t& handle, collEnt_t& entry)
{
    // Resetting the entry keeps fields of the previous entry from leaking into this one.
    entry = collEnt_t{};
    entry.objType = OBJ_COLLECTION;
    collSqlResult_t& page = handle.collSqlResult;
    for (;;) {
        if (const int status = ensure_collection_row(handle); status < 0) {
            return status;
        }
        // The row is consumed before it is tested, so a dropped row is never read again.
        const int row = handle.rowInx++;
        if (!row_in_collection(handle, cell(page.collName, row), false)) {
            grixLog(LOG_DEBUG, "getNextCollMetaInfo: dropped row %.*s outside %s",
                    static_cast<int>(cell(page.collName, row).size()), cell(page.collName, row).data(),
                    handle.dataObjInp.objPath);
            continue;
        }
        entry.collName = cell_pointer(page.collName, row);
        entry.ownerName = cell_pointer(page.collOwner, row);
        entry.createTime = cell_pointer(page.createTime, row);
        entry.modifyTime = cell_pointer(page.modifyTime, row);
        // Empty type: not special; "inheritParentSpecColl": a copy of the opened collection's
        // record; any other type is resolved from the row's two info columns.
        const std::string_view type = cell(page.collType, row);
        if (type.empty()) {
            entry.specColl.collClass = no_spec_coll;
        }
        else if (type == "inheritParentSpecColl") {
            if (handle.dataObjInp.specColl) {
                entry.specColl = *handle.dataObjInp.specColl;
            }
            else {
                grixLog(LOG_ERROR, "getNextCollMetaInfo: parent specColl is NULL for %s", entry.collName);
                entry.specColl.collClass = no_spec_coll;
            }
        }
        else {
            resolve_spec_coll_type(type, entry.collName, cell(page.collInfo1, row), cell(page.collInfo2, row),
                                   entry.specColl);
        }
        return 0;
    }
}

int replica_status(const dataObjSqlResult_t& page, int row)
{
    // Copied into a string because the view may not end in a NUL; an absent cell reads as "" and
    // gives 0.
    return std::atoi(std::string(cell(page.replStatus, row)).c_str());
}

// The row of the next object, skipping the rows of the object before it;
// its replicas come on consecutive rows and collapse to one entry, a good
// replica (status above 0) preferred.
int choose_data_row(collHandle_t& handle, int& chosen)
{
    dataObjSqlResult_t& page = handle.dataObjSqlResult;
    for (;;) {
        if (const int status = ensure_data_row(handle); status < 0) {
            return status;
        }
        // The row is not consumed yet; every branch below advances rowInx before returning or
        // looping.
        const int row = handle.rowInx;
        const std::string_view id = cell(page.dataId, row);
        if (!row_in_collection(handle, cell(page.collName, row), true)) {
            ++handle.rowInx;
            continue;
        }
        // With no id or with FLAG_ALL_REPLICAS, each row is its own entry and no replicas are
        // collapsed.
        if (id.empty() || (handle.flags & FLAG_ALL_REPLICAS)) {
            chosen = handle.rowInx++;
            return 0;
        }
        // Replicas of the object returned last can spill onto the next page: if a page ends on two
        // rows of id 7 and the next starts with another row of id 7, that row is skipped here.
        if (id == handle.prevdataId) {
            ++handle.rowInx;
            continue;
        }
        chosen = row;
        // The id is cut to fit prevdataId with its terminator.
        const size_t n = id.size() < sizeof handle.prevdataId ? id.size() : sizeof handle.prevdataId - 1;
        std::memcpy(handle.prevdataId, id.data(), n);
        handle.prevdataId[n] = '\0';
        bool good = replica_status(page, row) > 0;
        // Scans the rows that share this id on the current page; the first replica with status
        // above 0 is taken, else the first row stays. Statuses 0, 1, 1 choose the second row.
        for (++handle.rowInx; handle.rowInx < page.rowCnt && cell(page.dataId, handle.rowInx) == id;
             ++handle.rowInx) {
            if (!good && replica_status(page, handle.rowInx) > 0) {
                chosen = handle.rowInx;
                good = true;
            }
        }
        return 0;
    }
}

int next_data_object(collHandle_t& handle, collEnt_t& entry)
{
    entry = collEnt_t{};
    entry.objType = OBJ_DATA;
    int row = 0;
    if (const int status = choose_data_row(handle, row); status < 0) {
        return status;
    }
    const dataObjSqlResult_t& page = handle.dataObjSqlResult;
    entry.collName = cell_pointer(page.collName, row);
    entry.dataName = cell_pointer(page.dataName, row);
    // Base 0 accepts decimal, 0x hexadecimal and leading-0 octal; an absent cell is "" and reads
    // as 0.
    entry.dataMode = static_cast<unsigned int>(std::strtoul(cell_pointer(page.dataMode, row), nullptr, 0));
    entry.dataSize = std::strtoll(cell_pointer(page.dataSize, row), nullptr, 0);
    entry.createTime = cell_pointer(page.createTime, row);
    entry.modifyTime = cell_pointer(page.modifyTime, row);
    entry.dataId = cell_pointer(page.dataId, row);
    entry.replStatus = std::atoi(cell_pointer(page.replStatus, row));
    entry.replNum = std::atoi(cell_pointer(page.replNum, row));
    entry.chksum = cell_pointer(page.chksum, row);
    entry.dataType = cell_pointer(page.dataType, row);
    entry.phyPath = cell_pointer(page.phyPath, row);
    const specColl_t* spec = handle.dataObjInp.specColl;
    if (spec) {
        entry.specColl = *spec;
    }
    // For special collections other than linked ones, resource and hierarchy come from the record,
    // the owner from the opened collection's stat when it is kept, and the replica counts as good.
    if (spec && spec->collClass != linked_coll) {
        entry.resource = entry.specColl.resource;
        entry.resc_hier = entry.specColl.rescHier;
        entry.ownerName = handle.grixObjStat ? handle.grixObjStat->ownerName : cell_pointer(page.ownerName, row);
        entry.replStatus = 1;
    }
    else {
        entry.resource = cell_pointer(page.resource, row);
        entry.resc_hier = cell_pointer(page.resc_hier, row);
        entry.ownerName = cell_pointer(page.ownerName, row);
    }
    return 0;
}

// Ends a pass: the server query is closed if pages remain, and the query input is cleared and
// reset so the next pass starts from an empty one.
void end_pass(collHandle_t& handle)
{
    close_open_query(handle);
    clearGenQueryInp(&handle.genQueryInp);
    handle.genQueryInp = genQueryInp_t{};
}

// One kind of member: how its query starts and how its next entry is read.
struct member_pass {
    int (*start)(collHandle_t&);
    // Fills the next entry, or returns CAT_NO_ROWS_FOUND after the last row or another failure.
    int (*next)(collHandle_t&, collEnt_t&);
    // The state the handle is in while this pass is being read.
    collState_t queried;
    // Format strings for the log: the start one takes a status, the next one a path and a status.
    const char* start_failure;
    const char* next_failure;
};

const member_pass collection_pass = {start_collection_query, next_collection, COLL_COLL_OBJ_QUERIED,
                                     "genCollResInColl in readCollection failed with status %d",
                                     "rclReadCollection: getNextCollMetaInfo error for %s. status = %d"};
const member_pass data_pass = {start_data_query, next_data_object, COLL_DATA_OBJ_QUERIED,
                               "genDataResInColl in readCollection failed with status %d",
                               "rclReadCollection: getNextDataObjMetaInfo error for %s. status = %d"};

void remember(collHandle_t& handle, int status)
{
    // Only the first real failure is kept; CAT_NO_ROWS_FOUND just means an empty pass.
    if (status < 0 && status != CAT_NO_ROWS_FOUND && handle.firstPassStatus == 0) {
        handle.firstPassStatus = status;
    }
}

int start_pass(collHandle_t& handle, const member_pass& pass)
{
    const int status = pass.start(handle);
    // A failed start is logged and remembered but not returned; the state still moves on, so
    // reading goes on to the pass's next step.
    if (status < 0 && status != CAT_NO_ROWS_FOUND) {
        grixLog(LOG_ERROR, pass.start_failure, status);
        remember(handle, status);
    }
    return status;
}

int read_collection(collHandle_t& handle, collEnt_t& entry)
{
    // Once closed, each later call returns CAT_NO_ROWS_FOUND.
    if (handle.state == COLL_CLOSED) {
        return CAT_NO_ROWS_FOUND;
    }
    const bool data_first = handle.flags & FLAG_DATA_FIRST;
    const member_pass& first = data_first ? data_pass : collection_pass;
    const member_pass& second = data_first ? collection_pass : data_pass;
    // Only the first call starts the first pass; later calls find the state already set to its
    // queried value.
    if (handle.state == COLL_OPENED) {
        start_pass(handle, first);
    }
    // When the first pass runs out, the second starts in the same call, so the caller gets an
    // entry with no empty return between the passes.
    if (handle.state == first.queried) {
        const int status = first.next(handle, entry);
        if (status >= 0) {
            return status;
        }
        if (status != CAT_NO_ROWS_FOUND) {
            grixLog(LOG_ERROR, first.next_failure, handle.dataObjInp.objPath, status);
            remember(handle, status);
        }
        end_pass(handle);
        start_pass(handle, second);
    }
    // Reached with the second pass queried, either just started above or in an earlier call.
    const int status = second.next(handle, entry);
    if (status >= 0) {
        return status;
    }
    if (status != CAT_NO_ROWS_FOUND) {
        grixLog(LOG_ERROR, second.next_failure, handle.dataObjInp.objPath, status);
    }
    end_pass(handle);
    // Closing here makes every later call return CAT_NO_ROWS_FOUND at once.
    handle.state = COLL_CLOSED;
    // A failure of either pass outlives the end of the listing.
    return handle.firstPassStatus < 0 ? handle.firstPassStatus : status;
}

} // namespace

extern "C" {

int rclInitQueryHandle(queryHandle_t* queryHandle, rcComm_t* conn)
{
    if (!queryHandle || !conn) {
        return USER__NULL_INPUT_ERR;
    }
    queryHandle->conn = conn;
    // Connection type 0 with callbacks that call the client API over conn.
    queryHandle->connType = 0;
    queryHandle->querySpecColl = client_query_spec_coll;
    queryHandle->genQuery = client_gen_query;
    queryHandle->getHierFromLeafId = client_get_hier;
    return 0;
}

int rclOpenCollection(rcComm_t* conn, const char* collection, int flags, collHandle_t* collHandle)
{
    if (!conn || !collection || !collHandle) {
        grixLog(LOG_ERROR, "rclOpenCollection: NULL conn, collection or collHandle input");
        return USER__NULL_INPUT_ERR;
    }
    // With FLAG_USE_COND_INPUT the caller's prefilled handle is kept, including the keywords in
    // its dataObjInp; otherwise the handle is zeroed.
    if (!(flags & FLAG_USE_COND_INPUT)) {
        *collHandle = collHandle_t{};
    }
    // The path must fit with its terminator.
    if (std::strlen(collection) >= sizeof collHandle->dataObjInp.objPath) {
        return USER_PATH_EXCEEDS_MAX;
    }
    std::strcpy(collHandle->dataObjInp.objPath, collection);
    grixObjStat_t* stat = nullptr;
    // The stat decides whether the path is a collection; its failure is returned as it is.
    int status = rcObjStat(conn, &collHandle->dataObjInp, &stat);
    if (status < 0) {
        freePackedStruct(stat, "GrixObjStat_PI", nullptr);
        return status;
    }
    if (!stat || stat->objType != OBJ_COLLECTION) {
        freePackedStruct(stat, "GrixObjStat_PI", nullptr);
        return CAT_UNKNOWN_COLLECTION;
    }
    // The handle owns a malloc'd copy of the record; a copy from an earlier open is freed first.
    if (stat->specColl) {
        auto* copy = static_cast<specColl_t*>(std::malloc(sizeof(specColl_t)));
        if (!copy) {
            freePackedStruct(stat, "GrixObjStat_PI", nullptr);
            return SYS_MALLOC_ERR;
        }
        *copy = *stat->specColl;
        std::free(collHandle->dataObjInp.specColl);
        collHandle->dataObjInp.specColl = copy;
        // The record's path is terminated before use; a struct-file collection's path is never
        // taken as the linked path.
        copy->objPath[sizeof copy->objPath - 1] = '\0';
        if (copy->collClass != struct_file_coll && copy->objPath[0] != '\0') {
            std::memcpy(collHandle->linkedObjPath, copy->objPath, sizeof collHandle->linkedObjPath);
        }
    }
    // The previous stat is freed and the new one kept; its owner name serves entries of special
    // collections.
    freePackedStruct(collHandle->grixObjStat, "GrixObjStat_PI", nullptr);
    collHandle->grixObjStat = stat;
    collHandle->state = COLL_OPENED;
    collHandle->flags = flags;
    collHandle->firstPassStatus = 0;
    rclInitQueryHandle(&collHandle->queryHandle, conn);
    return 0;
}

int rclReadCollection(rcComm_t* conn, collHandle_t* collHandle, collEnt_t* collEnt)
{
    if (!collHandle || !collEnt) {
        return USER__NULL_INPUT_ERR;
    }
    // A null conn keeps the connection set at open.
    if (conn) {
        collHandle->queryHandle.conn = conn;
    }
    return read_collection(*collHandle, *collEnt);
}

// Closing also frees the special-collection record.
int rclCloseCollection(collHandle_t* collHandle) { return clearCollHandle(collHandle, 1); }

int clearCollHandle(collHandle_t* collHandle, int freeSpecColl)
{
    if (!collHandle) {
        return 0;
    }
    // The open server query is closed before the query input that went with it is cleared.
    close_open_query(*collHandle);
    clearGenQueryInp(&collHandle->genQueryInp);
    collHandle->genQueryInp = genQueryInp_t{};
    // With freeSpecColl 0 the record is only dropped from view when dataObjInp is reset below, not
    // freed.
    if (freeSpecColl && collHandle->dataObjInp.specColl) {
        std::free(collHandle->dataObjInp.specColl);
        collHandle->dataObjInp.specColl = nullptr;
    }
    freePackedStruct(collHandle->grixObjStat, "GrixObjStat_PI", nullptr);
    collHandle->grixObjStat = nullptr;
    clearKeyVal(&collHandle->dataObjInp.condInput);
    collHandle->dataObjInp = dataObjInp_t{};
    free_collection_page(collHandle->collSqlResult);
    free_data_page(collHandle->dataObjSqlResult);
    collHandle->state = COLL_CLOSED;
    collHandle->rowInx = 0;
    collHandle->firstPassStatus = 0;
    return 0;
}

int getOpenedCollLen(collHandle_t* collHandle)
{
    if (!collHandle) {
        return USER__NULL_INPUT_ERR;
    }
    // For a special collection with a linked path, the length of that path; else of the opened
    // path, so "/z/home" gives 7.
    if (collHandle->dataObjInp.specColl && collHandle->linkedObjPath[0] != '\0') {
        return static_cast<int>(std::strlen(collHandle->linkedObjPath));
    }
    return static_cast<int>(std::strlen(collHandle->dataObjInp.objPath));
}

int setQueryFlag(grixArguments_t* options)
{
    if (!options) {
        return 0;
    }
    // Very long listing wins when both options are set.
    return options->veryLongListing ? FLAG_VERY_LONG : options->longListing ? FLAG_LONG : 0;
}

int genAllInCollQCond(const char* collection, char* condition, int conditionLen)
{
    if (!collection || !condition || conditionLen <= 0) {
        return USER__NULL_INPUT_ERR;
    }
    const std::string text = tevra::query::whole_subtree(collection);
    // The text must fit with its terminator: a size equal to conditionLen is rejected.
    if (text.size() >= static_cast<size_t>(conditionLen)) {
        return USER_PATH_EXCEEDS_MAX;
    }
    std::memcpy(condition, text.c_str(), text.size() + 1);
    return 0;
}

int clearCollEnt(collEnt_t* collEnt)
{
    if (!collEnt) {
        return 0;
    }
    // Each text field is freed and nulled, so a second call frees nothing twice; the texts must
    // come from malloc.
    for (char** text : {&collEnt->collName, &collEnt->dataName, &collEnt->dataId, &collEnt->createTime,
                        &collEnt->modifyTime, &collEnt->chksum, &collEnt->resource, &collEnt->resc_hier,
                        &collEnt->phyPath, &collEnt->ownerName, &collEnt->dataType}) {
        std::free(*text);
        *text = nullptr;
    }
    return 0;
}

int freeCollEnt(collEnt_t* collEnt)
{
    // The entry itself must come from malloc; a null entry does nothing.
    clearCollEnt(collEnt);
    std::free(collEnt);
    return 0;
}

} // extern "C"
