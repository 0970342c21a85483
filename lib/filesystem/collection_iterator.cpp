// Per-collection iterators over client and server connections, and the
// recursive iterators built on them.
#include <tevra/collection_iterator.hpp>

#include <atomic>
#include <string>

#include <tevra/collection_reader.h>
#include <tevra/error_codes.h>
#include <tevra/exception.hpp>
#include <tevra/log.h>

#include "filesystem/recursive_walk.hpp"

namespace tevra::experimental::filesystem {

namespace {

// Builds the reader flags from the options. A very long listing takes precedence over a long one,
// so at most one of FLAG_VERY_LONG and FLAG_LONG is set: asking for both long_listing and
// very_long_listing yields FLAG_VERY_LONG alone.
int reading_flags(collection_options options)
{
    int flags = 0;
    if (has_option(options, collection_options::data_objects_first)) {
        flags |= FLAG_DATA_FIRST;
    }
    if (has_option(options, collection_options::very_long_listing)) {
        flags |= FLAG_VERY_LONG;
    }
    else if (has_option(options, collection_options::long_listing)) {
        flags |= FLAG_LONG;
    }
    if (has_option(options, collection_options::all_replicas)) {
        flags |= FLAG_ALL_REPLICAS;
    }
    return flags;
}

// Null C strings become empty strings, so fields the raw entry leaves null read as "" in the
// entry.
std::string text_of(const char* text) { return text ? std::string(text) : std::string(); }

// An entry's name becomes an element of its path only when it is one
// element: not empty, ".", ".." and without "/".
bool is_one_element(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Resets the output first, so no field from the previous entry survives. A collection's path is
// its collName alone. A data object's path is its collection joined with its name, so "/z/home"
// and "a.txt" give "/z/home/a.txt". Returns false only for a data object whose name is not one
// element, such as "x/y"; the caller then skips that row.
bool to_entry(const collEnt_t& from, collection_entry& to)
{
    to = collection_entry{};
    to.collection = from.objType == OBJ_COLLECTION;
    if (to.collection) {
        to.entry_path = path(text_of(from.collName));
    }
    else {
        const std::string name = text_of(from.dataName);
        if (!is_one_element(name)) {
            grixLog(LOG_ERROR, "collection_iterator: skipped the data object named [%s] in %s", name.c_str(),
                    text_of(from.collName).c_str());
            return false;
        }
        to.entry_path = path(text_of(from.collName)) / name;
    }
    to.data_size = from.dataSize;
    to.replica_number = from.replNum;
    to.replica_status = from.replStatus;
    to.data_mode = from.dataMode;
    to.owner = text_of(from.ownerName);
    to.create_time = text_of(from.createTime);
    to.modify_time = text_of(from.modifyTime);
    to.resource = text_of(from.resource);
    to.checksum = text_of(from.chksum);
    to.physical_path = text_of(from.phyPath);
    to.data_type = text_of(from.dataType);
    return true;
}

// The reader that server contexts use. It is not owned here. It is atomic so set_catalog_reader
// can swap it while server contexts load it.
std::atomic<server::catalog_reader*> g_catalog_reader{nullptr};

} // namespace

// The client flavour reads through the collection reader.
template <>
struct basic_collection_iterator<RcComm>::context {
    // The collection handle is opened in the constructor and closed in the destructor; copying is
    // deleted so the handle is closed once.
    RcComm* conn;
    path collection;
    collHandle_t handle{};
    collection_entry entry;

    context(RcComm& c, const path& p, collection_options options) : conn(&c), collection(p)
    {
        const int status = rclOpenCollection(conn, collection.c_str(), reading_flags(options), &handle);
        if (status < 0) {
            TEVRA_THROW(status, "cannot open collection " + collection.string());
        }
    }
    ~context() { rclCloseCollection(&handle); }
    context(const context&) = delete;
    context& operator=(const context&) = delete;

    // Reads the next entry; false at the end; throws on a failure.
    bool next()
    {
        // Loops so that a skipped data object does not end the listing. CAT_NO_ROWS_FOUND is the
        // normal end; any other negative status throws.
        for (;;) {
            collEnt_t raw{};
            const int status = rclReadCollection(conn, &handle, &raw);
            if (status == CAT_NO_ROWS_FOUND) {
                return false;
            }
            if (status < 0) {
                TEVRA_THROW(status, "cannot read collection " + collection.string());
            }
            if (to_entry(raw, entry)) {
                return true;
            }
        }
    }
};

// The server flavour reads through the catalog reader a server registered.
template <>
struct basic_collection_iterator<RsComm>::context {
    RsComm* conn;
    path collection;
    std::unique_ptr<server::catalog_listing> listing;
    collection_entry entry;

    context(RsComm& c, const path& p, collection_options options) : conn(&c), collection(p)
    {
        // Without a registered reader, no server iterator can be built; the constructor throws
        // instead.
        server::catalog_reader* reader = g_catalog_reader.load();
        if (!reader) {
            TEVRA_THROW(SYS_INTERNAL_NULL_INPUT_ERR, "no catalog reader is registered");
        }
        listing = reader->open(c, collection, options);
    }

    // A null listing from the reader reads as an empty collection.
    bool next() { return listing && listing->next(entry); }
};

template <typename Connection>
basic_collection_iterator<Connection>::basic_collection_iterator(Connection& conn, const path& collection,
                                                                 collection_options options)
{
    // Reads the first entry eagerly. When there is none, ctx_ stays null, which makes this
    // iterator equal to a default-constructed (end) one. Copies share the context through
    // shared_ptr, so advancing one copy moves them all.
    auto ctx = std::make_shared<context>(conn, collection, options);
    if (ctx->next()) {
        ctx_ = std::move(ctx);
    }
}

template <typename Connection>
basic_collection_iterator<Connection>& basic_collection_iterator<Connection>::operator++()
{
    // At the end the context is released, which for the client flavour closes the handle.
    // Incrementing an end iterator does nothing.
    if (ctx_ && !ctx_->next()) {
        ctx_.reset();
    }
    return *this;
}

template <typename Connection>
const collection_entry& basic_collection_iterator<Connection>::operator*() const
{
    // Requires a non-end iterator: ctx_ is null at the end. The entry is reused, so the reference
    // changes on the next increment.
    return ctx_->entry;
}

template <typename Connection>
const collection_entry* basic_collection_iterator<Connection>::operator->() const
{
    return &ctx_->entry;
}

template <typename Connection>
Connection& basic_collection_iterator<Connection>::connection() const
{
    // Like the accessors below, valid only while the iterator is not at the end.
    return *ctx_->conn;
}

template <typename Connection>
const path& basic_collection_iterator<Connection>::collection_path() const
{
    return ctx_->collection;
}

template <typename Connection, typename Level>
struct basic_recursive_collection_iterator<Connection, Level>::context {
    recursive_walk<Connection, Level> walk;
};

template <typename Connection, typename Level>
basic_recursive_collection_iterator<Connection, Level>::basic_recursive_collection_iterator(
    Connection& conn, const path& collection, collection_options options)
{
    // A walk that finds nothing to visit at the start leaves the iterator at its end.
    auto ctx = std::make_shared<context>(context{recursive_walk<Connection, Level>(conn, options)});
    if (ctx->walk.start(collection)) {
        ctx_ = std::move(ctx);
    }
}

template <typename Connection, typename Level>
basic_recursive_collection_iterator<Connection, Level>& basic_recursive_collection_iterator<Connection, Level>::
operator++()
{
    // Both increment and pop drop the context once the walk reports it is exhausted, turning this
    // into an end iterator.
    if (ctx_ && !ctx_->walk.increment()) {
        ctx_.reset();
    }
    return *this;
}

template <typename Connection, typename Level>
void basic_recursive_collection_iterator<Connection, Level>::pop()
{
    if (ctx_ && !ctx_->walk.pop()) {
        ctx_.reset();
    }
}

template <typename Connection, typename Level>
void basic_recursive_collection_iterator<Connection, Level>::disable_recursion_pending()
{
    // Does nothing at the end.
    if (ctx_) {
        ctx_->walk.disable_recursion_pending();
    }
}

template <typename Connection, typename Level>
int basic_recursive_collection_iterator<Connection, Level>::depth() const
{
    // Reports -1 at the end, where there is no walk to ask.
    return ctx_ ? ctx_->walk.depth() : -1;
}

template <typename Connection, typename Level>
const collection_entry& basic_recursive_collection_iterator<Connection, Level>::operator*() const
{
    return ctx_->walk.current();
}

template <typename Connection, typename Level>
const collection_entry* basic_recursive_collection_iterator<Connection, Level>::operator->() const
{
    return &ctx_->walk.current();
}

// The member templates are defined only in this file, so other code can use just these four
// instantiations.
template class basic_collection_iterator<RcComm>;
template class basic_collection_iterator<RsComm>;
template class basic_recursive_collection_iterator<RcComm, client::collection_iterator>;
template class basic_recursive_collection_iterator<RsComm, server::collection_iterator>;

// Returns the previously registered reader, so a caller can restore it.
server::catalog_reader* server::set_catalog_reader(catalog_reader* reader) { return g_catalog_reader.exchange(reader); }

bool server::is_empty(RsComm& conn, const path& collection)
{
    // True when the first read finds no entry, since that leaves the iterator equal to the default
    // end iterator. Any throw from opening the collection propagates.
    return collection_iterator(conn, collection) == collection_iterator();
}

} // namespace tevra::experimental::filesystem
