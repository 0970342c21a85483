// Registration of physical paths (630) as far as this unit serves it: tar
// mounts of archive data objects and their unmount. Every other kind of
// registration is refused here.
#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>

#include "api_handlers.hpp"
#include "object_access.hpp"
#include "struct_file.hpp"

namespace tevrad {

int serve_struct_file_mount(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                            api_reply& reply) {
    const auto* in = static_cast<const dataObjInp_t*>(input);
    if (in == nullptr) {
        return refuse(reply, USER__NULL_INPUT_ERR, "registration without input");
    }
    const std::string kind = keyword_value(in->condInput, COLLECTION_TYPE_KW);
    std::string message;
    int status = 0;
    if (kind == TAR_STRUCT_FILE_STR) {
        status = mount_tar_struct_file(ctx, s, *in, message);
    } else if (kind == UNMOUNT_STR) {
        status = unmount_tar_struct_file(ctx, s, *in, message);
    } else {
        return refuse(reply, SYS_NOT_ALLOWED, "this server registers only tar mounts of archive data objects");
    }
    return status < 0 ? refuse(reply, status, message) : 0;
}

} // namespace tevrad
