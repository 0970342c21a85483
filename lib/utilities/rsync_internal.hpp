// What the synchronisation units share.
#ifndef TEVRA_UTILITIES_RSYNC_INTERNAL_HPP
#define TEVRA_UTILITIES_RSYNC_INTERNAL_HPP

#include <cstdint>

#include <tevra/grix_path.h>

namespace tevra::utilities {

// "path   size   N": what a listing run would transfer.
void print_listing_line(const char* path, int64_t size);
// Modify times in seconds since the epoch, -1 when unknown.
int64_t stat_modify_time(const grixPath_t& path);
int64_t local_modify_time(const char* path);

} // namespace tevra::utilities

#endif
