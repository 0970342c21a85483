// The collection reader's queries and pages: how a query for the
// sub-collections or the data objects of a collection is made, how a reply
// becomes the handle's page, and how the next page is fetched.
#ifndef TEVRA_FILESYSTEM_COLLECTION_PAGES_HPP
#define TEVRA_FILESYSTEM_COLLECTION_PAGES_HPP

#include <string_view>

#include <tevra/collection_reader.h>

namespace tevra::collection {

// Classes of special-collection records.
constexpr int no_spec_coll = 0;
constexpr int struct_file_coll = 1;
constexpr int mounted_coll = 2;
constexpr int linked_coll = 3;

// Row r of a column as text; "" when the column or the row is absent.
std::string_view cell(const sqlResult_t& column, int row);
// The same as a pointer into the page (a static "" when absent).
char* cell_pointer(const sqlResult_t& column, int row);

// Starts the sub-collection or data-object query of the handle's collection
// and turns a successful reply into the handle's page; the state becomes
// collections queried or data objects queried whatever the outcome.
int start_collection_query(collHandle_t& handle);
int start_data_query(collHandle_t& handle);

// Makes sure the handle's page has a row at rowInx, fetching the next page
// when the current one is used up: 0, CAT_NO_ROWS_FOUND after the last
// page, or the failure of the page request.
int ensure_collection_row(collHandle_t& handle);
int ensure_data_row(collHandle_t& handle);

// Asks the server to close a query whose last page was not read yet.
void close_open_query(collHandle_t& handle);

void free_collection_page(collSqlResult_t& page);
void free_data_page(dataObjSqlResult_t& page);

// The record of a collection whose type text is neither empty nor
// "inheritParentSpecColl".
void resolve_spec_coll_type(std::string_view type, std::string_view collection, std::string_view info1,
                            std::string_view info2, specColl_t& out);

} // namespace tevra::collection

#endif
