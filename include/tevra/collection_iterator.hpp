// Iterators over the members of a collection, and over whole subtrees.
//
// client::collection_iterator reads one collection over a client connection
// through the collection reader, one page of rows at a time; the entries it
// yields are copies. server::collection_iterator does the same over a server
// connection through the catalog reader that a server registers
// (server::set_catalog_reader). The recursive iterators walk depth first:
// each collection's entries in the order of its own iterator, a non-empty
// sub-collection entered right after the entry naming it, an empty one
// visited but not entered. A collection already on the walk's current chain
// (a link back to an ancestor) is logged and not entered again.
//
// Constructors and operator++ throw tevra::exception when the catalog
// cannot be read (the code is the reader's).
#ifndef TEVRA_COLLECTION_ITERATOR_HPP
#define TEVRA_COLLECTION_ITERATOR_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tevra/export.h>
#include <tevra/filesystem_path.hpp>
#include <tevra/rc_comm.h>

namespace tevra::experimental::filesystem {

// Options of a listing, passed on to every level of a recursive walk.
enum class collection_options : unsigned {
    none = 0,
    data_objects_first = 1, // a collection's data objects before its sub-collections
    long_listing = 2,       // entries carry owner, resource and replica
    very_long_listing = 4,  // and checksum, physical path and data type
    all_replicas = 8,       // one entry per replica instead of one per object
};
constexpr collection_options operator|(collection_options a, collection_options b)
{
    return static_cast<collection_options>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool has_option(collection_options set, collection_options one)
{
    return (static_cast<unsigned>(set) & static_cast<unsigned>(one)) != 0;
}

// One member of a collection.
struct TEVRA_EXPORT collection_entry {
    filesystem::path entry_path;
    bool collection = false;
    int64_t data_size = 0;
    int replica_number = 0;
    int replica_status = 0;
    unsigned int data_mode = 0;
    std::string owner;
    std::string create_time;
    std::string modify_time;
    std::string resource;
    std::string checksum;
    std::string physical_path;
    std::string data_type;

    const filesystem::path& path() const { return entry_path; }
    bool is_collection() const { return collection; }
    bool is_data_object() const { return !collection; }
};

// The members of one collection over a connection of type Connection.
template <typename Connection>
class TEVRA_EXPORT basic_collection_iterator {
  public:
    basic_collection_iterator() = default; // the end iterator
    basic_collection_iterator(Connection& conn, const path& collection,
                              collection_options options = collection_options::none);

    basic_collection_iterator& operator++();
    const collection_entry& operator*() const;
    const collection_entry* operator->() const;
    bool operator==(const basic_collection_iterator& other) const { return ctx_ == other.ctx_; }
    bool operator!=(const basic_collection_iterator& other) const { return ctx_ != other.ctx_; }

    Connection& connection() const;
    const path& collection_path() const;

    struct context;

  private:
    std::shared_ptr<context> ctx_;
};

// The depth-first walk of a subtree over per-collection iterators Level.
template <typename Connection, typename Level>
class TEVRA_EXPORT basic_recursive_collection_iterator {
  public:
    basic_recursive_collection_iterator() = default; // the end iterator
    basic_recursive_collection_iterator(Connection& conn, const path& collection,
                                        collection_options options = collection_options::none);

    basic_recursive_collection_iterator& operator++();
    // Abandons the current level (the end iterator when it is the outermost).
    void pop();
    // The current entry, when a collection, is visited but not entered.
    void disable_recursion_pending();
    int depth() const;
    const collection_entry& operator*() const;
    const collection_entry* operator->() const;
    bool operator==(const basic_recursive_collection_iterator& other) const { return ctx_ == other.ctx_; }
    bool operator!=(const basic_recursive_collection_iterator& other) const { return ctx_ != other.ctx_; }

    struct context;

  private:
    std::shared_ptr<context> ctx_;
};

namespace client {
using collection_iterator = basic_collection_iterator<RcComm>;
using recursive_collection_iterator = basic_recursive_collection_iterator<RcComm, collection_iterator>;
} // namespace client

namespace server {
using collection_iterator = basic_collection_iterator<RsComm>;
using recursive_collection_iterator = basic_recursive_collection_iterator<RsComm, collection_iterator>;
} // namespace server

extern template class basic_collection_iterator<RcComm>;
extern template class basic_collection_iterator<RsComm>;
extern template class basic_recursive_collection_iterator<RcComm, client::collection_iterator>;
extern template class basic_recursive_collection_iterator<RsComm, server::collection_iterator>;

namespace client {

// What a path is in the catalog.
enum class object_type { none, not_found, data_object, collection };

struct TEVRA_EXPORT object_status {
    object_type type = object_type::none;
    int64_t size = 0;
};

enum class remove_options : unsigned {
    none = 0,
    no_trash = 1, // remove for good, not into the trash
};

TEVRA_EXPORT object_status status(RcComm& conn, const path& p);
TEVRA_EXPORT bool exists(RcComm& conn, const path& p);
TEVRA_EXPORT bool is_collection(RcComm& conn, const path& p);
TEVRA_EXPORT bool is_data_object(RcComm& conn, const path& p);
// A collection without members, or a data object of size 0.
TEVRA_EXPORT bool is_empty(RcComm& conn, const path& p);
// Removes a data object or an empty collection; false when p does not exist.
TEVRA_EXPORT bool remove(RcComm& conn, const path& p, remove_options options = remove_options::none);

} // namespace client

namespace server {

// One collection's members as a server's catalog yields them.
class TEVRA_EXPORT catalog_listing {
  public:
    virtual ~catalog_listing() = default;
    // The next member into entry; false at the end.
    virtual bool next(collection_entry& entry) = 0;
};

// What a server registers so that the server iterators can read its catalog.
class TEVRA_EXPORT catalog_reader {
  public:
    virtual ~catalog_reader() = default;
    // The members of collection; throws tevra::exception when it cannot be read.
    virtual std::unique_ptr<catalog_listing> open(RsComm& conn, const path& collection,
                                                  collection_options options) = 0;
};

// Registers the reader (null removes it); returns the previous one.
TEVRA_EXPORT catalog_reader* set_catalog_reader(catalog_reader* reader);

// True when collection has no members.
TEVRA_EXPORT bool is_empty(RsComm& conn, const path& collection);

} // namespace server

} // namespace tevra::experimental::filesystem

#endif
