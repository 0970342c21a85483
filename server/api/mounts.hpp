// Mounted collections: a directory below a register root, or an existing
// collection, seen as a collection of its own.
//
// A mount is recorded (mounted_collections) and its contents are registered
// as data objects whose replicas point at the files: a directory's files, or
// the files of the linked collection's objects. Listing and reading then
// need nothing special. A synchronisation lists the source again: new files
// are added, vanished ones dropped, changed sizes recorded. Unmounting
// forgets the collection and its entries and never touches a file. Nothing
// is written into a mounted collection through the grid.
#ifndef TEVRAD_MOUNTS_HPP
#define TEVRAD_MOUNTS_HPP

#include <string>

#include <tevra/api_structs.h>

#include "api/api_handlers.hpp"

namespace tevrad {

// The resource a registration or mount names ("destRescName", else
// "defRescName"), else the server's default.
std::string registration_resource(const keyValPair_t& keywords);

// Refuses (CAT_NO_ACCESS_PERMISSION) unless collection exists and s may
// write into it; one answer for both. A mounted collection, or one inside a
// mount, is refused as read-only (SYS_NOT_ALLOWED).
int writable_collection(const server_context& ctx, const session& s, const std::string& collection,
                        api_reply& reply);

// "mountPoint", "linkPoint" and "unmount" of the registration API for the
// collection at path.
int mount_directory(const server_context& ctx, session& s, const std::string& path, const dataObjInp_t& in,
                    api_reply& reply);
int mount_link(const server_context& ctx, session& s, const std::string& path, const dataObjInp_t& in,
               api_reply& reply);
int unmount(const server_context& ctx, session& s, const std::string& path, api_reply& reply);

} // namespace tevrad

#endif
