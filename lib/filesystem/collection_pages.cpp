// Queries and pages of the collection reader.
#include "filesystem/collection_pages.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/key_value.h>
#include <tevra/log.h>
#include <tevra/query_columns.h>

#include "filesystem/query_condition.hpp"

namespace tevra::collection {

namespace {

// A writable "" that cell_pointer hands out for absent cells; every such call shares this one
// buffer.
char empty_text[1] = "";

// Query options of the data query: the server also counts all rows.
constexpr int data_query_options = 32;
// The collType text given to every row of a special-collection reply.
constexpr const char* inherit_parent_spec_coll = "inheritParentSpecColl";

// Zeroing after the free makes a second free of the same column harmless.
void free_column(sqlResult_t& column)
{
    std::free(column.value);
    column = sqlResult_t{};
}

// Moves column number inx out of the reply into dest; false when the reply
// does not carry it (or carries no values for its rows).
bool take_column(genQueryOut_t* out, int inx, sqlResult_t& dest)
{
    // Rejects a column that claims rows of positive width but has no buffer. Ownership of the
    // buffer moves to dest, and the reply's pointer is cleared. Then the last byte of each row is
    // forced to '\0'. For example, with len 5 and 2 rows, bytes 4 and 9 are zeroed, so each cell
    // holds at most 4 characters.
    sqlResult_t* found = getSqlResultByInx(out, inx);
    if (!found || (out->rowCnt > 0 && found->len > 0 && !found->value)) {
        return false;
    }
    dest = *found;
    found->value = nullptr;
    // Every value is read as a text of at most len bytes.
    if (dest.len > 0 && dest.value) {
        for (int r = 0; r < out->rowCnt; ++r) {
            dest.value[static_cast<size_t>(r) * static_cast<size_t>(dest.len) + static_cast<size_t>(dest.len) - 1] =
                '\0';
        }
    }
    return true;
}

// A column of rows copies of text, for columns a reply left out.
int fill_column(sqlResult_t& dest, int inx, int rows, const char* text)
{
    // Each row is the text plus its terminator. For "-1" and 4 rows, that is width 3 and 12 bytes.
    // With zero rows, one width is still allocated so the column has a buffer.
    const size_t width = std::strlen(text) + 1;
    dest.attriInx = inx;
    dest.len = static_cast<int>(width);
    dest.value = static_cast<char*>(std::malloc(width * static_cast<size_t>(rows > 0 ? rows : 1)));
    if (!dest.value) {
        return SYS_MALLOC_ERR;
    }
    for (int r = 0; r < rows; ++r) {
        std::memcpy(dest.value + static_cast<size_t>(r) * width, text, width);
    }
    return 0;
}

// Logs the message and returns the error for an absent column.
int missing(const char* message)
{
    grixLog(LOG_ERROR, "%s", message);
    return UNMATCHED_KEY_OR_INDEX;
}

// Pairs a reply column with the page member that receives it and the text logged when it is
// absent.
struct column_target {
    int inx;
    sqlResult_t collSqlResult_t::*field;
    const char* missing_message;
};

// A fresh page with the reply's counts and its collection-name column.
template <typename Page>
int start_page(genQueryOut_t* out, Page& page, const char* missing_name)
{
    // The row count, continuation index and total count are copied before any column. ensure_row
    // and close_open_query later read continueInx from the page.
    page = Page{};
    if (out->rowCnt < 0) {
        return missing("genQueryOut: negative row count");
    }
    page.rowCnt = out->rowCnt;
    page.attriCnt = out->attriCnt;
    page.continueInx = out->continueInx;
    page.totalRowCount = out->totalRowCount;
    return take_column(out, COL_COLL_NAME, page.collName) ? 0 : missing(missing_name);
}

// A reply without COL_COLL_TYPE is taken as a special-collection reply. Its five other columns are
// filled with empty texts under attriInx 0, and its type with inheritParentSpecColl; filling stops
// at the first failure. Otherwise all five columns are required, and the first absent one fails.
// Columns already taken stay in the page for the caller to free.
int to_collection_page(genQueryOut_t* out, collSqlResult_t& page)
{
    if (const int status = start_page(out, page, "genQueryOutToCollRes: getSqlResultByInx for COL_COLL_NAME failed");
        status < 0) {
        return status;
    }
    int status = 0;
    if (!take_column(out, COL_COLL_TYPE, page.collType)) {
        // A special-collection reply: every row inherits its parent's record.
        const int rows = page.rowCnt;
        for (auto* field : {&page.collInfo1, &page.collInfo2, &page.collOwner, &page.createTime, &page.modifyTime}) {
            if (status == 0) {
                status = fill_column(*field, 0, rows, "");
            }
        }
        if (status == 0) {
            status = fill_column(page.collType, COL_COLL_TYPE, rows, inherit_parent_spec_coll);
        }
        return status;
    }
    static const column_target required[] = {
        {COL_COLL_INFO1, &collSqlResult_t::collInfo1, "genQueryOutToCollRes: getSqlResultByInx COL_COLL_INFO1 failed"},
        {COL_COLL_INFO2, &collSqlResult_t::collInfo2, "genQueryOutToCollRes: getSqlResultByInx COL_COLL_INFO2 failed"},
        {COL_COLL_OWNER_NAME, &collSqlResult_t::collOwner,
         "genQueryOutToCollRes: getSqlResultByInx COL_COLL_OWNER_NAME failed"},
        {COL_COLL_CREATE_TIME, &collSqlResult_t::createTime,
         "genQueryOutToCollRes: getSqlResultByInx COL_COLL_CREATE_TIME failed"},
        {COL_COLL_MODIFY_TIME, &collSqlResult_t::modifyTime,
         "genQueryOutToCollRes: getSqlResultByInx COL_COLL_MODIFY_TIME failed"},
    };
    for (const column_target& c : required) {
        if (!take_column(out, c.inx, page.*(c.field))) {
            return missing(c.missing_message);
        }
    }
    return 0;
}

struct data_column {
    int inx;
    sqlResult_t dataObjSqlResult_t::*field;
};

// Every optional data column with its page member. free_data_page walks the same table.
// COL_DATA_NAME is here too, but to_data_page takes it first, so the loop skips it.
const data_column data_columns[] = {
    {COL_DATA_NAME, &dataObjSqlResult_t::dataName},     {COL_D_DATA_ID, &dataObjSqlResult_t::dataId},
    {COL_DATA_MODE, &dataObjSqlResult_t::dataMode},     {COL_DATA_SIZE, &dataObjSqlResult_t::dataSize},
    {COL_D_MODIFY_TIME, &dataObjSqlResult_t::modifyTime}, {COL_D_CREATE_TIME, &dataObjSqlResult_t::createTime},
    {COL_D_RESC_NAME, &dataObjSqlResult_t::resource},   {COL_D_RESC_HIER, &dataObjSqlResult_t::resc_hier},
    {COL_D_OWNER_NAME, &dataObjSqlResult_t::ownerName}, {COL_DATA_REPL_NUM, &dataObjSqlResult_t::replNum},
    {COL_D_REPL_STATUS, &dataObjSqlResult_t::replStatus}, {COL_D_DATA_PATH, &dataObjSqlResult_t::phyPath},
    {COL_D_DATA_CHECKSUM, &dataObjSqlResult_t::chksum}, {COL_DATA_TYPE_NAME, &dataObjSqlResult_t::dataType},
};

// Only the collection and data names are required. Other columns absent from the reply, because
// the listing flags did not select them, are filled per row.
int to_data_page(genQueryOut_t* out, dataObjSqlResult_t& page)
{
    if (const int status =
            start_page(out, page, "genQueryOutToDataObjRes: getSqlResultByInx for COL_COLL_NAME failed");
        status < 0) {
        return status;
    }
    if (!take_column(out, COL_DATA_NAME, page.dataName)) {
        return missing("genQueryOutToDataObjRes: getSqlResultByInx for COL_DATA_NAME failed");
    }
    for (const data_column& c : data_columns) {
        sqlResult_t& dest = page.*(c.field);
        // A column already holding a buffer, such as the data name, is skipped.
        if (dest.value || take_column(out, c.inx, dest)) {
            continue;
        }
        // Absent columns read as empty texts; an absent size as -1.
        if (const int status = fill_column(dest, c.inx, page.rowCnt, c.inx == COL_DATA_SIZE ? "-1" : "");
            status < 0) {
            return status;
        }
    }
    return 0;
}

bool has_spec_coll(const collHandle_t& handle) { return handle.dataObjInp.specColl != nullptr; }

// Special collections other than linked ones are read with the
// special-collection query; everything else with the generic query.
bool uses_spec_coll_query(const collHandle_t& handle)
{
    return has_spec_coll(handle) && handle.dataObjInp.specColl->collClass != linked_coll;
}

const char* query_collection(const collHandle_t& handle)
{
    if (has_spec_coll(handle) && handle.dataObjInp.specColl->collClass == linked_coll) {
        return handle.linkedObjPath;
    }
    return handle.dataObjInp.objPath;
}

// A linked collection is never listed recursively, even when the handle asks for it.
int query_flags(const collHandle_t& handle)
{
    if (has_spec_coll(handle) && handle.dataObjInp.specColl->collClass == linked_coll) {
        return handle.flags & ~FLAG_RECURSIVE;
    }
    return handle.flags;
}

int add_condition(genQueryInp_t& inp, int column, const std::string& text)
{
    return addInxVal(&inp.sqlCondInp, column, text.c_str());
}

// A handle without a generic-query callback fails with USER__NULL_INPUT_ERR rather than calling
// through null.
int run_query(collHandle_t& handle, genQueryOut_t** out)
{
    queryHandle_t& q = handle.queryHandle;
    if (!q.genQuery) {
        return USER__NULL_INPUT_ERR;
    }
    return q.genQuery(q.conn, &handle.genQueryInp, out);
}

// Excludes the root "/" itself. A recursive listing matches the whole subtree by name; otherwise
// it matches rows whose parent is the collection. All seven columns are selected, including the
// type, so to_collection_page takes its required-columns branch. Building stops at the first
// failing addition.
int query_collections_in(collHandle_t& handle, genQueryOut_t** out)
{
    genQueryInp_t& inp = handle.genQueryInp;
    const std::string collection = query_collection(handle);
    int status = add_condition(inp, COL_COLL_NAME, "<>'/'");
    if (status == 0) {
        status = (query_flags(handle) & FLAG_RECURSIVE)
                     ? add_condition(inp, COL_COLL_NAME, query::whole_subtree(collection))
                     : add_condition(inp, COL_COLL_PARENT_NAME, "=" + query::quoted(collection));
    }
    for (const int column : {COL_COLL_NAME, COL_COLL_OWNER_NAME, COL_COLL_CREATE_TIME, COL_COLL_MODIFY_TIME,
                             COL_COLL_TYPE, COL_COLL_INFO1, COL_COLL_INFO2}) {
        if (status == 0) {
            status = addInxIval(&inp.selectInp, column, 1);
        }
    }
    if (status < 0) {
        return status;
    }
    inp.maxRows = MAX_GEN_QUERY_ROWS;
    return run_query(handle, out);
}

// Matches the collection, or its whole subtree when recursive. A resource filter is added only
// when FLAG_USE_COND_INPUT is set and the handle's conditions carry a resource name. The selected
// columns follow the listing flags.
int query_data_objects_in(collHandle_t& handle, genQueryOut_t** out)
{
    genQueryInp_t& inp = handle.genQueryInp;
    const std::string collection = query_collection(handle);
    const int flags = query_flags(handle);
    int status = (flags & FLAG_RECURSIVE) ? add_condition(inp, COL_COLL_NAME, query::whole_subtree(collection))
                                          : add_condition(inp, COL_COLL_NAME, query::equals(collection));
    const char* resource =
        (flags & FLAG_USE_COND_INPUT) ? getValByKey(&handle.dataObjInp.condInput, RESC_NAME_KW) : nullptr;
    if (status == 0 && resource) {
        status = add_condition(inp, COL_D_RESC_NAME, query::equals(resource));
    }
    if (status == 0) {
        status = setQueryInpForData(flags, &inp);
    }
    if (status < 0) {
        return status;
    }
    inp.maxRows = MAX_GEN_QUERY_ROWS;
    inp.options = data_query_options;
    return run_query(handle, out);
}

// A non-empty linked path replaces the object path. The object type chooses between collection and
// data-object rows. openFlags 0 asks for the first page; ensure_row passes the continuation there
// for later pages.
int query_spec_coll(collHandle_t& handle, const char* object_type, genQueryOut_t** out)
{
    queryHandle_t& q = handle.queryHandle;
    dataObjInp_t& inp = handle.dataObjInp;
    if (handle.linkedObjPath[0] != '\0') {
        std::memcpy(inp.objPath, handle.linkedObjPath, sizeof inp.objPath);
    }
    addKeyVal(&inp.condInput, SEL_OBJ_TYPE_KW, object_type);
    inp.openFlags = 0;
    if (!q.querySpecColl) {
        return USER__NULL_INPUT_ERR;
    }
    return q.querySpecColl(q.conn, &inp, out);
}

// The generic path clears the previous query input before building a new one. rowInx and state are
// set whatever the status, so close_open_query knows which page's continuation is open.
template <typename Page>
int start_query(collHandle_t& handle, bool collections, Page& page, int (*convert)(genQueryOut_t*, Page&))
{
    genQueryOut_t* out = nullptr;
    int status = 0;
    if (uses_spec_coll_query(handle)) {
        status = query_spec_coll(handle, collections ? "collection" : "dataObj", &out);
    }
    else {
        clearGenQueryInp(&handle.genQueryInp);
        handle.genQueryInp = genQueryInp_t{};
        status = collections ? query_collections_in(handle, &out) : query_data_objects_in(handle, &out);
    }
    handle.rowInx = 0;
    handle.state = collections ? COLL_COLL_OBJ_QUERIED : COLL_DATA_OBJ_QUERIED;
    if (status >= 0 && out) {
        status = convert(out, page);
        if (status < 0) {
            // The query is closed before the page is freed, because closing reads continueInx from
            // the page that freeing resets.
            close_open_query(handle);
            collections ? free_collection_page(handle.collSqlResult) : free_data_page(handle.dataObjSqlResult);
        }
    }
    else if (status != CAT_NO_ROWS_FOUND) {
        grixLog(LOG_ERROR, collections ? "genCollResInColl: query collection error for %s. status = %d"
                                       : "genDataResInColl: query dataObj error for %s. status = %d",
                handle.dataObjInp.objPath, status);
    }
    freeGenQueryOut(&out);
    return status;
}

// Returns 0 while unread rows remain. Otherwise it fetches the next page: for 500 rows read with
// continueInx 7, it asks again with continuation 7.
template <typename Page>
int ensure_row(collHandle_t& handle, Page& page, int (*convert)(genQueryOut_t*, Page&), void (*free_page)(Page&),
               const char* convert_failure)
{
    if (handle.rowInx < page.rowCnt) {
        return 0;
    }
    // Saved first because freeing the page resets continueInx. A value below 1 means no page
    // follows.
    const int continuation = page.continueInx;
    free_page(page);
    if (continuation < 1) {
        return CAT_NO_ROWS_FOUND;
    }
    genQueryOut_t* out = nullptr;
    int status = 0;
    if (uses_spec_coll_query(handle)) {
        // Special-collection queries carry the continuation in openFlags; generic ones carry it in
        // continueInx.
        handle.dataObjInp.openFlags = continuation;
        status = handle.queryHandle.querySpecColl
                     ? handle.queryHandle.querySpecColl(handle.queryHandle.conn, &handle.dataObjInp, &out)
                     : USER__NULL_INPUT_ERR;
    }
    else {
        handle.genQueryInp.continueInx = continuation;
        status = run_query(handle, &out);
    }
    handle.rowInx = 0;
    if (status < 0) {
        // On failure both continuation carriers are reset, so a later query starts fresh.
        handle.genQueryInp.continueInx = 0;
        handle.dataObjInp.openFlags = 0;
        freeGenQueryOut(&out);
        return status;
    }
    // A missing reply counts as the end of the listing.
    status = out ? convert(out, page) : CAT_NO_ROWS_FOUND;
    if (status < 0 && status != CAT_NO_ROWS_FOUND) {
        grixLog(LOG_ERROR, convert_failure, status);
        close_open_query(handle);
        free_page(page);
    }
    freeGenQueryOut(&out);
    if (status == 0 && page.rowCnt <= 0) {
        // An empty page ends the listing, even one that claims more follow.
        close_open_query(handle);
        free_page(page);
        return CAT_NO_ROWS_FOUND;
    }
    return status;
}

} // namespace

// Returns an empty view when the column has no buffer. The length is bounded by the column width.
// The row must be below the page's row count; only negative rows are checked here.
std::string_view cell(const sqlResult_t& column, int row)
{
    if (!column.value || column.len <= 0 || row < 0) {
        return {};
    }
    const char* text = column.value + static_cast<size_t>(row) * static_cast<size_t>(column.len);
    return std::string_view(text, strnlen(text, static_cast<size_t>(column.len)));
}

// Same addressing as cell, but yields a pointer, using the shared empty_text for absent cells.
char* cell_pointer(const sqlResult_t& column, int row)
{
    if (!column.value || column.len <= 0 || row < 0) {
        return empty_text;
    }
    return column.value + static_cast<size_t>(row) * static_cast<size_t>(column.len);
}

int start_collection_query(collHandle_t& handle)
{
    return start_query(handle, true, handle.collSqlResult, to_collection_page);
}

int start_data_query(collHandle_t& handle)
{
    return start_query(handle, false, handle.dataObjSqlResult, to_data_page);
}

int ensure_collection_row(collHandle_t& handle)
{
    return ensure_row(handle, handle.collSqlResult, to_collection_page, free_collection_page,
                      "genQueryOutToCollRes in getNextCollMetaInfo failed with status %d");
}

int ensure_data_row(collHandle_t& handle)
{
    return ensure_row(handle, handle.dataObjSqlResult, to_data_page, free_data_page,
                      "genQueryOut failed in getNextDataObjMetaInfo, status %d.");
}

// Picks the continuation of the page matching the current state. Nothing is sent when none is
// open, for special-collection queries, or when no callback or connection exists. Otherwise it
// sends a query asking for no rows at that continuation and ignores the reply status. Zeroing
// every continuation afterwards makes a second call a no-op.
void close_open_query(collHandle_t& handle)
{
    const int open = handle.state == COLL_COLL_OBJ_QUERIED ? handle.collSqlResult.continueInx
                     : handle.state == COLL_DATA_OBJ_QUERIED ? handle.dataObjSqlResult.continueInx
                                                             : 0;
    if (open < 1 || uses_spec_coll_query(handle) || !handle.queryHandle.genQuery || !handle.queryHandle.conn) {
        return;
    }
    handle.genQueryInp.maxRows = 0;
    handle.genQueryInp.continueInx = open;
    genQueryOut_t* out = nullptr;
    handle.queryHandle.genQuery(handle.queryHandle.conn, &handle.genQueryInp, &out);
    freeGenQueryOut(&out);
    handle.genQueryInp.continueInx = 0;
    handle.collSqlResult.continueInx = 0;
    handle.dataObjSqlResult.continueInx = 0;
}

// Frees all seven columns, then resets counts and indices.
void free_collection_page(collSqlResult_t& page)
{
    for (auto* field : {&page.collName, &page.collType, &page.collInfo1, &page.collInfo2, &page.collOwner,
                        &page.createTime, &page.modifyTime}) {
        free_column(*field);
    }
    page = collSqlResult_t{};
}

// The collection name is freed separately because the data_columns table omits it.
void free_data_page(dataObjSqlResult_t& page)
{
    free_column(page.collName);
    for (const data_column& c : data_columns) {
        free_column(page.*(c.field));
    }
    page = dataObjSqlResult_t{};
}

// Starts from an empty specColl_t and always copies the collection. The info texts fill the fields
// of the recognized type. copy truncates to fit with a terminator: a size of 4 and "abcdef" gives
// "abc". An unknown type is logged, and the class stays as value-initialized.
void resolve_spec_coll_type(std::string_view type, std::string_view collection, std::string_view info1,
                            std::string_view info2, specColl_t& out)
{
    out = specColl_t{};
    auto copy = [](char* dest, size_t size, std::string_view text) {
        const size_t n = text.size() < size ? text.size() : size - 1;
        std::memcpy(dest, text.data(), n);
        dest[n] = '\0';
    };
    copy(out.collection, sizeof out.collection, collection);
    if (type == LINK_POINT_STR) {
        out.collClass = linked_coll;
        copy(out.objPath, sizeof out.objPath, info1);
    }
    else if (type == MOUNT_POINT_STR) {
        out.collClass = mounted_coll;
        copy(out.phyPath, sizeof out.phyPath, info1);
        copy(out.resource, sizeof out.resource, info2);
    }
    else if (type == TAR_STRUCT_FILE_STR || type == MSSO_STRUCT_FILE_STR || type == HAAW_STRUCT_FILE_STR) {
        out.collClass = struct_file_coll;
        copy(out.objPath, sizeof out.objPath, info1);
        copy(out.cacheDir, sizeof out.cacheDir, info2);
    }
    else {
        grixLog(LOG_NOTICE, "resolveSpecCollType: unknown collection type %.*s for %.*s",
                static_cast<int>(type.size()), type.data(), static_cast<int>(collection.size()), collection.data());
    }
}

} // namespace tevra::collection

// Always selects the collection name plus six data columns. A long or very long listing adds five
// columns, and a very long one three more, for 15 in all. Once an addition fails, later ones are
// skipped and that status is returned.
extern "C" int setQueryInpForData(int flags, genQueryInp_t* genQueryInp)
{
    if (!genQueryInp) {
        return USER__NULL_INPUT_ERR;
    }
    std::initializer_list<int> columns = {COL_COLL_NAME,    COL_DATA_NAME,     COL_D_DATA_ID,    COL_DATA_MODE,
                                          COL_DATA_SIZE,    COL_D_MODIFY_TIME, COL_D_CREATE_TIME};
    int status = 0;
    for (const int column : columns) {
        status = status < 0 ? status : addInxIval(&genQueryInp->selectInp, column, 1);
    }
    if (flags & (FLAG_LONG | FLAG_VERY_LONG)) {
        for (const int column :
             {COL_D_RESC_NAME, COL_D_RESC_HIER, COL_D_OWNER_NAME, COL_DATA_REPL_NUM, COL_D_REPL_STATUS}) {
            status = status < 0 ? status : addInxIval(&genQueryInp->selectInp, column, 1);
        }
    }
    if (flags & FLAG_VERY_LONG) {
        for (const int column : {COL_D_DATA_PATH, COL_D_DATA_CHECKSUM, COL_DATA_TYPE_NAME}) {
            status = status < 0 ? status : addInxIval(&genQueryInp->selectInp, column, 1);
        }
    }
    return status;
}
