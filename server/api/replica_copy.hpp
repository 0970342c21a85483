// Copying a replica's bytes to a new replica of the same object on another
// resource (replica_api.cpp): replicate and physical move use it.
#ifndef TEVRAD_REPLICA_COPY_HPP
#define TEVRAD_REPLICA_COPY_HPP

#include <cstdint>
#include <string>

#include <tevra/key_value.h>

#include "catalog/catalog.hpp"
#include "base/server_context.hpp"

namespace tevrad {

// Adds a replica of row on resource holding source's bytes, durable and
// recorded good with source's size and checksum. bytes: the size copied.
// 0 or a negative code with message; on failure no new replica remains.
int copy_replica_to(const server_context& ctx, const catalog::object_row& row, const catalog::replica_row& source,
                    const std::string& resource, int64_t& bytes, std::string& message);

// The good replica a replication reads from: the first one on "rescName"
// and numbered "replNum" where kw names them; nullptr when none fits.
const catalog::replica_row* replication_source(const catalog::object_row& row, const keyValPair_t& kw);

// The resource a replication of row writes to: "destRescName", else
// "backupRescName", else "defRescName", else the first resource holding no
// replica of row (SYS_COPY_ALREADY_IN_RESC when every one holds one).
int destination_resource(const server_context& ctx, const keyValPair_t& kw, const catalog::object_row& row,
                         std::string& out);

// copy_replica_to for a replication: SYS_COPY_ALREADY_IN_RESC when resource
// holds a good replica already; stale replicas there give way to the new one.
int replicate_object(const server_context& ctx, const catalog::object_row& row, const catalog::replica_row& source,
                     const std::string& resource, int64_t& bytes, std::string& message);

// Copies the first size bytes of from to to, through the kernel where it can.
int copy_bytes(int from, int to, int64_t size);

} // namespace tevrad

#endif
