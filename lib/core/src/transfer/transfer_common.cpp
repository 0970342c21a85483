// Settings and small services shared by the transfer code.
#include "core/src/transfer/transfer_internal.hpp"

#include <cstring>
#include <string>

#include <tevra/client_api.h>
#include <tevra/error_codes.h>
#include <tevra/log.h>

namespace tevra::transfer {

namespace {
// A chunk buffer holds twice the chunk size so that an encrypted chunk fits;
// keeping the setting below 1 GiB keeps every size an int.
constexpr int max_chunk_megabytes = 1023;
} // namespace

std::int64_t parallel_chunk_size(const grixEnv& env)
{
    const int mb = env.grixTransBufferSizeForParaTrans;
    if (mb <= 0 || mb > max_chunk_megabytes) {
        grixLog(LOG_ERROR, "parallel transfer buffer size of %d MiB is outside 1..%d", mb, max_chunk_megabytes);
        return 0;
    }
    return static_cast<std::int64_t>(mb) << 20;
}

int single_chunk_size(const grixEnv& env)
{
    return static_cast<int>(parallel_chunk_size(env));
}

int single_buffer_limit(const grixEnv& env)
{
    // 32-bit signed as the peers compute it; a setting of 2048 or more wraps,
    // and a limit below 0 then simply sends nothing in the request.
    return static_cast<int>(static_cast<std::uint32_t>(env.grixMaxSizeForSingleBuffer) << 20);
}

bool is_standard_output(const char* locFilePath)
{
    return locFilePath && std::strcmp(locFilePath, "-") == 0;
}

void log_env_failure(const char* function, int status)
{
    grixLog(LOG_ERROR, "getGrixEnv failed in %s with status %s", function, std::to_string(status).c_str());
}

std::mutex& stream_lock(const rcPortalTransferInp_t* stream)
{
    static std::mutex lone_worker_lock;
    return stream && stream->context ? stream->context->lock : lone_worker_lock;
}

int read_object_chunk(rcComm_t* conn, openedDataObjInp_t* readInp, bytesBuf_t* buf, int capacity, int len)
{
    if (len > capacity) {
        return SYS_INVALID_INPUT_PARAM;
    }
    readInp->len = len;
    buf->len = capacity;
    const int count = rcDataObjRead(conn, readInp, buf);
    if (count > 0 && (count > len || count > buf->len)) {
        grixLog(LOG_ERROR, "rcDataObjRead: reply claims %d bytes, asked for %d, received %d", count, len, buf->len);
        return SYS_COPY_LEN_ERR;
    }
    return count;
}

} // namespace tevra::transfer
