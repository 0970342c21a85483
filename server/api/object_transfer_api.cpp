// File contents: put (606) and get (608) in the request, through a portal or
// over the request connection; the open-object calls (601, 602, 673 to 676)
// that the single-connection path and restarts use; and the completion
// (626) that ends a transfer.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <tevra/condition_keywords.h>
#include <tevra/api_structs.h>
#include <tevra/error_codes.h>

#include "api/api_handlers.hpp"
#include "objects/object_access.hpp"
#include "objects/object_table.hpp"
#include "base/server_log.hpp"
#include "session/transfer_settings.hpp"
#include "objects/udp_portal.hpp"

namespace tevrad {

namespace {

// Ends a put or get that was started and never completed.
void drop_pending(const server_context& ctx, object_table& table) {
    // A pending_transfer of 0 means no put or get is waiting for completion.
    if (table.pending_transfer == 0) {
        return;
    }
    // take removes the descriptor from the table, and finish_object with false ends the object as
    // not completed; its message is discarded.
    if (auto object = table.take(table.pending_transfer)) {
        std::string message;
        finish_object(ctx, *object, false, message);
    }
}

// Registers object and answers with its portal (or none, for the request
// connection). Returns the descriptor.
int start_transfer(const server_context& ctx, session& s, const transfer_settings& settings,
                   std::unique_ptr<open_object> object, portal::direction dir, const dataObjInp_t* in, int64_t size,
                   const std::string& checksum, api_reply& reply) {
    // Only the transfer recorded last is pending. A new one first ends the earlier one as failed,
    // then takes its place below.
    object_table& table = objects_of(ctx, s);
    drop_pending(ctx, table);
    // Zero streams means no TCP portal is opened, and the bytes then go over the request
    // connection.
    const int streams = portal_stream_count(in->numThreads, size, settings.portal_threads);
    portalOprOut_t out{};
    std::string udp_message;
    // A negative result refuses with the UDP portal's message. Zero means no UDP portal was set
    // up, and only then may the TCP streams below start.
    const int udp = open_udp_portal(settings, s, *object, dir, size, in->condInput, out, udp_message);
    if (udp < 0) {
        std::string message;
        finish_object(ctx, *object, false, message);
        return refuse(reply, udp, udp_message);
    }
    if (udp == 0 && streams > 0) {
        // The object owns the portal. tcp still refers to it after the move, because only the
        // owning pointer moves.
        auto streams_portal = std::make_unique<portal>();
        portal& tcp = *streams_portal;
        object->transfer = std::move(streams_portal);
        // What a put's streams have written is recorded as the object's
        // partial upload as it becomes durable. The object outlives its
        // portal, whose threads end before the object does.
        portal::checkpoint_fn checkpoint = [&ctx, o = object.get()](const portal::stretches& written) {
            written_ranges all = o->written;
            for (const auto& [offset, length] : written) {
                all.add(offset, length);
            }
            return checkpoint_object(ctx, *o, all);
        };
        // Over SSL the streams are encrypted with what the session agreed;
        // the test-only secret stands in on a plain session.
        std::vector<unsigned char> secret = settings.portal_secret;
        // The session's secret, key_size bytes of it, replaces the configured one, and the portal
        // gets a cipher built from the session's agreed parameters.
        if (s.comm.ssl_on) {
            secret.assign(s.comm.shared_secret, s.comm.shared_secret + s.comm.key_size);
            tcp.cipher(tevra::buffer_crypt(s.comm.key_size, s.comm.salt_size, s.comm.num_hash_rounds,
                                           s.comm.encryption_algorithm));
        }
        // The portal gets the object's descriptor, the byte count, the stream count and the
        // session's socket, and takes over the checkpoint callback.
        const int status = tcp.start(dir, object->fd, size, streams, secret, settings.fault, s.fd,
                                     std::move(checkpoint));
        // The local copy of the secret is wiped whether or not the portal started.
        OPENSSL_cleanse(secret.data(), secret.size());
        // On failure the object is ended as not completed and never enters the table.
        if (status < 0) {
            std::string message;
            finish_object(ctx, *object, false, message);
            return refuse(reply, status, "cannot open a portal");
        }
        // These tell the client how many streams to open and where: the portal's port and cookie,
        // with the loopback address as host.
        out.numThreads = streams;
        out.portList.portNum = tcp.port();
        out.portList.cookie = tcp.cookie();
        std::snprintf(out.portList.hostAddr, sizeof(out.portList.hostAddr), "%s", "127.0.0.1");
    }
    // A checksum too long for out.chksum with its terminator is left out, and the field stays
    // empty.
    if (checksum.size() < sizeof(out.chksum)) {
        std::snprintf(out.chksum, sizeof(out.chksum), "%s", checksum.c_str());
    }
    // The object moves into the session's table here; a negative result is passed on as is.
    const int descriptor = add_open_object(ctx, s, table, std::move(object), reply);
    if (descriptor < 0) {
        return descriptor;
    }
    // Recording the descriptor lets a later start, or a completion carrying a value below
    // first_object_descriptor, find and end this transfer.
    table.pending_transfer = descriptor;
    out.l1descInx = descriptor;
    const int status = reply.set_output(&out);
    // Success answers with the descriptor, not 0.
    return status < 0 ? status : descriptor;
}

// The permission bits the client's file had, for a later download to
// restore; a request without them keeps what is recorded.
void record_create_mode(const server_context& ctx, const open_object& object, const dataObjInp_t& in) {
    // Only the permission bits count: a createMode of 0100644 records 0644, and 0 keeps the mode
    // already stored.
    if ((in.createMode & 07777) != 0) {
        ctx.cat->set_data_mode(object.data_id, in.createMode & 07777);
    }
}

// The replica's current size.
int64_t file_size(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

} // namespace

// With DATA_INCLUDED_KW the bytes come in this request and are written and completed at once.
// Otherwise the object is left open, behind a portal or the request connection, until a completion
// call.
int serve_data_obj_put(const server_context& ctx, session& s, const void* input, const bytesBuf_t* in_stream,
                       api_reply& reply) {
    const auto* in = static_cast<const dataObjInp_t*>(input);
    std::string path;
    int status = requested_path(ctx, in, "put", path, reply);
    if (status < 0) {
        return status;
    }
    const transfer_settings& settings = current_transfer_settings();
    const bool included = has_keyword(in->condInput, DATA_INCLUDED_KW);
    const int64_t size = in->dataSize;
    const int64_t stream_len = in_stream != nullptr && in_stream->len > 0 ? in_stream->len : 0;
    // dataSize may never be negative. Included bytes must not exceed single_buffer_limit and must
    // match the stream exactly, so a dataSize of 10 with 8 bytes sent is refused. Without the
    // keyword, any sent stream is ignored.
    if (size < 0 || (included && (size > single_buffer_limit || size != stream_len))) {
        return refuse(reply, SYS_COPY_LEN_ERR,
                      "dataSize " + std::to_string(size) + " does not match the " + std::to_string(stream_len) +
                          " bytes sent");
    }
    std::string message;
    std::unique_ptr<open_object> object;
    if ((status = open_for_write(ctx, s, path, in->condInput, write_kind::replace, false, object, message)) < 0) {
        return refuse(reply, status, message);
    }
    record_create_mode(ctx, *object, *in);
    // The declared size is kept with the object, which finish_object later receives.
    object->expected_size = size;
    if (!included) {
        return start_transfer(ctx, s, settings, std::move(object), portal::direction::put, in, size, "", reply);
    }
    // The whole stream goes to offset 0 of the replica; a null buffer is passed only when
    // stream_len is 0.
    status = write_all_at(object->fd, static_cast<const char*>(in_stream != nullptr ? in_stream->buf : nullptr),
                          static_cast<size_t>(stream_len), 0);
    if (status < 0) {
        finish_object(ctx, *object, false, message);
        return refuse(reply, status, "cannot write the replica of " + path);
    }
    // The stretch from 0 of stream_len bytes is recorded as written before the object is completed
    // with success.
    object->written.add(0, stream_len);
    if ((status = finish_object(ctx, *object, true, message)) < 0) {
        return refuse(reply, status, message);
    }
    return 0;
}

// The checksum sent back is that of the replica actually opened. A file larger than
// single_buffer_limit, or a UDP request, goes through start_transfer; a smaller file is read whole
// into this reply.
int serve_data_obj_get(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                       api_reply& reply) {
    const auto* in = static_cast<const dataObjInp_t*>(input);
    std::string path;
    int status = requested_path(ctx, in, "get", path, reply);
    if (status < 0) {
        return status;
    }
    const transfer_settings& settings = current_transfer_settings();
    std::string message;
    std::unique_ptr<open_object> object;
    if ((status = open_for_read(ctx, s, path, object, message)) < 0) {
        return refuse(reply, status, message);
    }
    catalog::object_row row;
    std::string checksum;
    // A lookup failure here leaves the checksum empty instead of refusing the get.
    if (ctx.cat->find_data_object(path, row) == 0) {
        if (const catalog::replica_row* replica = numbered_replica(row, object->repl_num)) {
            checksum = replica->checksum;
        }
    }
    // The size is measured on the open file, not taken from the catalog.
    const int64_t size = file_size(object->fd);
    if (size < 0) {
        return refuse(reply, UNIX_FILE_STAT_ERR, "cannot measure the replica of " + path);
    }
    // A client that asked for a UDP blast gets one whatever the size.
    if (size > single_buffer_limit || has_keyword(in->condInput, RBUDP_TRANSFER_KW)) {
        return start_transfer(ctx, s, settings, std::move(object), portal::direction::get, in, size, checksum,
                              reply);
    }
    // Memory is reserved before the buffer is allocated, so a busy server refuses instead of
    // allocating.
    if (!reply.reserve(size)) {
        return refuse(reply, SYS_MALLOC_ERR, "the server's memory is taken by other requests; try again later");
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    if ((status = read_all_at(object->fd, bytes.data(), bytes.size(), 0)) < 0) {
        return refuse(reply, status, "cannot read the replica of " + path);
    }
    portalOprOut_t out{};
    if (checksum.size() < sizeof(out.chksum)) {
        std::snprintf(out.chksum, sizeof(out.chksum), "%s", checksum.c_str());
    }
    if ((status = reply.set_output(&out)) < 0) {
        return status;
    }
    // The bytes follow the portalOprOut_t as the reply's stream.
    reply.set_stream(std::move(bytes));
    return 0;
}

// input is either a descriptor to complete with success, or a value below first_object_descriptor
// meaning the client abandoned the pending transfer, which is then ended as failed. A negative
// value comes back as the result itself, so -5 returns -5. A non-negative value below the
// threshold is refused.
int serve_opr_complete(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                       api_reply& reply) {
    const auto* value = static_cast<const int*>(input);
    if (value == nullptr) {
        return refuse(reply, USER__NULL_INPUT_ERR, "completion without a status");
    }
    object_table& table = objects_of(ctx, s);
    std::string message;
    if (*value < first_object_descriptor) {
        // The client gave up on the transfer in progress.
        if (auto object = table.take(table.pending_transfer)) {
            finish_object(ctx, *object, false, message);
        }
        return *value < 0 ? *value : refuse(reply, SYS_INVALID_INPUT_PARAM, "no open data object " +
                                                                                  std::to_string(*value));
    }
    // take removes the descriptor before finish_object runs, so it is gone from the table even if
    // completion fails.
    auto object = table.take(*value);
    if (!object) {
        return refuse(reply, SYS_INVALID_INPUT_PARAM, "no open data object " + std::to_string(*value));
    }
    const int status = finish_object(ctx, *object, true, message);
    return status < 0 ? refuse(reply, status, object->path + ": " + message) : 0;
}

// Opens the object for writing with replacement, as a put does, but hands the descriptor to the
// client for write calls. A dataSize of 0 or less is recorded as -1.
int serve_data_obj_create(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                          api_reply& reply) {
    const auto* in = static_cast<const dataObjInp_t*>(input);
    std::string path;
    int status = requested_path(ctx, in, "create", path, reply);
    if (status < 0) {
        return status;
    }
    std::string message;
    std::unique_ptr<open_object> object;
    if ((status = open_for_write(ctx, s, path, in->condInput, write_kind::replace, false, object, message)) < 0) {
        return refuse(reply, status, message);
    }
    record_create_mode(ctx, *object, *in);
    object->expected_size = in->dataSize > 0 ? in->dataSize : -1;
    return add_open_object(ctx, s, objects_of(ctx, s), std::move(object), reply);
}

// Read-only opens for reading. Write-only or read-write opens in place, truncating when O_TRUNC is
// set. Any other access mode is refused.
int serve_data_obj_open(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                        api_reply& reply) {
    const auto* in = static_cast<const dataObjInp_t*>(input);
    std::string path;
    int status = requested_path(ctx, in, "open", path, reply);
    if (status < 0) {
        return status;
    }
    std::string message;
    std::unique_ptr<open_object> object;
    const int access = in->openFlags & O_ACCMODE;
    if (access == O_RDONLY) {
        status = open_for_read(ctx, s, path, object, message);
    } else if (access == O_WRONLY || access == O_RDWR) {
        status = open_for_write(ctx, s, path, in->condInput, write_kind::in_place, (in->openFlags & O_TRUNC) != 0,
                                object, message);
    } else {
        status = SYS_INVALID_INPUT_PARAM;
        message = "bad openFlags";
    }
    if (status < 0) {
        return refuse(reply, status, message);
    }
    return add_open_object(ctx, s, objects_of(ctx, s), std::move(object), reply);
}

namespace {

// Returns the object even when it is refused for having a portal, with status then negative, so
// callers test both the pointer and status. A null input or an unknown descriptor gives null and a
// refusal.
open_object* opened(const server_context& ctx, session& s, const void* input, api_reply& reply, int& status) {
    const auto* in = static_cast<const openedDataObjInp_t*>(input);
    open_object* object = in != nullptr ? objects_of(ctx, s).find(in->l1descInx) : nullptr;
    if (object == nullptr || object->transfer) {
        // A descriptor whose bytes move through a portal is not for calls.
        status = refuse(reply, SYS_INVALID_INPUT_PARAM,
                        "no open data object " + std::to_string(in != nullptr ? in->l1descInx : -1));
    }
    return object;
}

} // namespace

// Uses take rather than opened, so a descriptor with a portal may be closed too. It leaves the
// table even when finish_object fails.
int serve_data_obj_close(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                         api_reply& reply) {
    const auto* in = static_cast<const openedDataObjInp_t*>(input);
    auto object = in != nullptr ? objects_of(ctx, s).take(in->l1descInx) : nullptr;
    if (!object) {
        return refuse(reply, SYS_INVALID_INPUT_PARAM,
                      "no open data object " + std::to_string(in != nullptr ? in->l1descInx : -1));
    }
    std::string message;
    const int status = finish_object(ctx, *object, true, message);
    return status < 0 ? refuse(reply, status, object->path + ": " + message) : 0;
}

int serve_data_obj_lseek(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                         api_reply& reply) {
    int status = 0;
    open_object* object = opened(ctx, s, input, reply, status);
    if (object == nullptr || status < 0) {
        return status;
    }
    const auto* in = static_cast<const openedDataObjInp_t*>(input);
    int64_t base = 0;
    // SEEK_END counts from the file's current size on disk.
    switch (in->whence) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        base = object->offset;
        break;
    case SEEK_END:
        base = file_size(object->fd);
        break;
    default:
        return refuse(reply, SYS_INVALID_INPUT_PARAM, "bad whence " + std::to_string(in->whence));
    }
    // Keeps the new offset at 0 or above and within int64_t. With base 100, an offset of -150 is
    // refused and -100 gives 0.
    if (in->offset < -base || in->offset > INT64_MAX - base) {
        return refuse(reply, UNIX_FILE_LSEEK_ERR - EINVAL, "seek before the start");
    }
    // Only the stored offset moves. Reads and writes use it as their position, so the file
    // descriptor's own position is never touched.
    object->offset = base + in->offset;
    fileLseekOut_t out{object->offset};
    return reply.set_output(&out);
}

int serve_data_obj_read(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                        api_reply& reply) {
    int status = 0;
    open_object* object = opened(ctx, s, input, reply, status);
    if (object == nullptr || status < 0) {
        return status;
    }
    const auto* in = static_cast<const openedDataObjInp_t*>(input);
    // A read asks for 1 to single_buffer_limit bytes, and the memory is reserved before the buffer
    // exists.
    if (in->len <= 0 || in->len > single_buffer_limit) {
        return refuse(reply, SYS_INVALID_INPUT_PARAM, "read length out of range");
    }
    if (!reply.reserve(in->len)) {
        return refuse(reply, SYS_MALLOC_ERR, "the server's memory is taken by other requests; try again later");
    }
    std::string bytes(static_cast<size_t>(in->len), '\0');
    ssize_t n = 0;
    // Retried only on EINTR. A short read shrinks the buffer, and at the end of the file 0 bytes
    // come back with a result of 0.
    do {
        n = ::pread(object->fd, bytes.data(), bytes.size(), static_cast<off_t>(object->offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // The error code carries errno by subtraction from UNIX_FILE_READ_ERR.
        return refuse(reply, UNIX_FILE_READ_ERR - errno, "cannot read " + object->path);
    }
    bytes.resize(static_cast<size_t>(n));
    object->offset += n;
    reply.set_stream(std::move(bytes));
    return static_cast<int>(n);
}

// Checks run before any byte is written: the object must be open for writing, the request length
// must equal the bytes sent, and the written ranges must have room for one more stretch.
int serve_data_obj_write(const server_context& ctx, session& s, const void* input, const bytesBuf_t* in_stream,
                         api_reply& reply) {
    int status = 0;
    open_object* object = opened(ctx, s, input, reply, status);
    if (object == nullptr || status < 0) {
        return status;
    }
    const auto* in = static_cast<const openedDataObjInp_t*>(input);
    const int len = in_stream != nullptr ? in_stream->len : 0;
    if (!object->writing) {
        return refuse(reply, SYS_NOT_ALLOWED, object->path + " is open for reading");
    }
    if (len <= 0 || in->len != len) {
        return refuse(reply, SYS_INVALID_INPUT_PARAM, "write length does not match the bytes sent");
    }
    if (!object->written.can_add(object->offset, len)) {
        return refuse(reply, SYS_INVALID_INPUT_PARAM, "too many separate stretches written to " + object->path);
    }
    if ((status = write_all_at(object->fd, static_cast<const char*>(in_stream->buf), static_cast<size_t>(len),
                               object->offset)) < 0) {
        return refuse(reply, status, "cannot write " + object->path);
    }
    // The stretch is recorded and the offset advanced before count_written. A failure there
    // therefore still leaves the bytes in the file and the offset past them.
    object->written.add(object->offset, len);
    object->offset += len;
    if ((status = count_written(ctx, *object, len)) < 0) {
        return refuse(reply, status, "cannot make the bytes of " + object->path + " durable");
    }
    return len;
}

} // namespace tevrad
