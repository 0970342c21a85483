// The working-collection utility behind vcd: "tevra_cwd" in the session file.
#include <tevra/namespace_utils.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include <tevra/configuration_keywords.hpp>
#include <tevra/error_codes.h>
#include <tevra/error_name.h>
#include <tevra/failure_report.h>
#include <tevra/log.h>
#include <tevra/target_resolution.h>

namespace {

// Writes text as the whole of file (0600), through a file beside it renamed
// over it, so that a reader never sees half a session file.
int replace_file(const std::string& file, const std::string& text)
{
    // The temporary sits beside the target so the rename stays within one directory. Any earlier
    // leftover is truncated by O_TRUNC.
    const std::string temporary = file + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return UNIX_FILE_OPEN_ERR - errno;
    }
    // Every byte and the close checked: a session file cut short would send
    // the next command elsewhere.
    const ssize_t written = write(fd, text.data(), text.size());
    // A short write counts as EIO. For example, 10 bytes written out of 12 is a failure even
    // though write itself did not fail.
    int err = written < 0 ? errno : written != static_cast<ssize_t>(text.size()) ? EIO : 0;
    // A failing close can report a delayed write error. It is kept only when the write itself had
    // succeeded, so the first error wins.
    if (close(fd) != 0 && err == 0) {
        err = errno;
    }
    if (err != 0) {
        // On any failure the temporary is removed and the existing session file is left as it was.
        unlink(temporary.c_str());
        return UNIX_FILE_WRITE_ERR - err;
    }
    // rename replaces the old file in one step, so a reader sees either the old contents or the
    // new.
    if (rename(temporary.c_str(), file.c_str()) != 0) {
        const int status = UNIX_FILE_WRITE_ERR - errno;
        unlink(temporary.c_str());
        return status;
    }
    return 0;
}

} // namespace

// Changes to the collection only after confirming that it exists and is a collection. The choice
// is recorded by rewriting the session file.
extern "C" int cdUtil(rcComm_t* conn, grixEnv* env, const char* collection)
{
    if (!conn || !env || !collection) {
        return USER__NULL_INPUT_ERR;
    }
    grixPath_t path{};
    // The path is zero-initialized, so copying at most MAX_NAME_LEN - 1 bytes leaves a terminated
    // string even when the name is longer.
    std::strncpy(path.resolvedPath, collection, MAX_NAME_LEN - 1);
    int status = getGrixObjType(conn, &path);
    // The object type is read out before clearGrixPath resets the path.
    const int kind = path.objType;
    clearGrixPath(&path);
    if (status < 0) {
        grixReportFailure(status, "cannot look up", collection, nullptr, nullptr);
        return status;
    }
    if (status != STATE_PRESENT) {
        grixReportFailure(CAT_UNKNOWN_COLLECTION, "cannot change to", collection, nullptr, "no such collection");
        return CAT_UNKNOWN_COLLECTION;
    }
    if (kind != OBJ_COLLECTION) {
        grixReportFailure(USER_INPUT_PATH_ERR, "cannot change to", collection, nullptr,
                          "a data object, not a collection");
        return USER_INPUT_PATH_ERR;
    }
    const std::string session_file = env->grixSessionEnvFile;
    if (session_file.empty()) {
        grixReportFailure(USER__NULL_INPUT_ERR, "cannot change to", collection, nullptr,
                          "no session file: run vinit first");
        return USER__NULL_INPUT_ERR;
    }
    // Other settings of the session file stay as they are.
    nlohmann::json settings = nlohmann::json::object();
    // A missing or unreadable file, or one whose content is not a JSON object, leaves settings
    // empty. parse is called with exceptions off, so bad JSON becomes a discarded value instead of
    // a throw.
    std::ifstream in(session_file);
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        const nlohmann::json read = nlohmann::json::parse(text.str(), nullptr, false);
        if (read.is_object()) {
            settings = read;
        }
    }
    // Only the working-collection key is overwritten; every other key read from the file is kept.
    settings[tevra::CFG_TEVRA_CWD_KW] = collection;
    // The text is indented by four spaces. Invalid UTF-8 in any value is replaced rather than
    // making dump throw.
    status = replace_file(session_file, settings.dump(4, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    if (status < 0) {
        grixLogError(LOG_ERROR, status, "cdUtil: cannot write %s", session_file.c_str());
        grixReportFailure(status, "cannot write the session file", nullptr, session_file.c_str(),
                          std::strerror(getErrno(status)));
    }
    return status;
}
