// File stat (510) for scans: the status of a file in one of this server's
// vaults, for administrators only (the API table says so). A path outside
// every vault, or with "." or ".." elements, is refused: the API answers
// about the grid's storage, not about the server's machine.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include <tevra/api_structs.h>
#include <tevra/error_codes.h>
#include <tevra/file_ops.h>

#include "api/api_handlers.hpp"
#include "objects/object_access.hpp"

namespace tevrad {

namespace {

bool has_dot_element(const std::string& path) {
    for (size_t start = 0; start <= path.size();) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string element = path.substr(start, end - start);
        if (element == "." || element == "..") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

} // namespace

int serve_file_stat(const server_context& ctx, session&, const void* input, const bytesBuf_t*, api_reply& reply) {
    const auto* in = static_cast<const fileStatInp_t*>(input);
    if (in == nullptr) {
        return refuse(reply, USER__NULL_INPUT_ERR, "file stat without input");
    }
    const std::string path(in->fileName, strnlen(in->fileName, sizeof(in->fileName)));
    std::vector<resource_record> resources;
    int status = ctx.cat->list_resources(resources);
    if (status < 0) {
        return refuse(reply, status, "cannot list the resources");
    }
    bool in_vault = false;
    for (const auto& r : resources) {
        in_vault = in_vault || (path.size() > r.vault_path.size() + 1 &&
                                path.compare(0, r.vault_path.size() + 1, r.vault_path + "/") == 0);
    }
    if (!in_vault || has_dot_element(path)) {
        return refuse(reply, SYS_INVALID_FILE_PATH, "not a file of this server's vaults");
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return refuse(reply, UNIX_FILE_STAT_ERR - errno, "cannot stat " + path);
    }
    grixStat_t out{};
    out.st_size = st.st_size;
    out.st_mode = static_cast<int>(st.st_mode);
    out.st_nlink = static_cast<int>(st.st_nlink);
    out.st_uid = static_cast<int>(st.st_uid);
    out.st_gid = static_cast<int>(st.st_gid);
    out.st_mtim = static_cast<int>(st.st_mtime);
    out.st_ctim = static_cast<int>(st.st_ctime);
    out.st_atim = static_cast<int>(st.st_atime);
    out.st_blksize = static_cast<int>(st.st_blksize);
    out.st_blocks = static_cast<int>(st.st_blocks);
    return reply.set_output(&out);
}

} // namespace tevrad
