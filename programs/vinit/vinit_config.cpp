/*
 * Locates the JSON environment file, checks port numbers and rewrites the file with four
 * connection settings. writeEnvironmentFile drives the write: makeParents creates any missing
 * directories, and readExisting loads the current object, or an empty one when there is no file.
 * The four keys are then set over that object, and the result is dumped with an indent of four.
 * The text goes to a mkstemp file beside the target, is written by writeAll, synced and renamed
 * over the target, so readers see either the old file or the new one whole. Failures come back as
 * a message built by systemError from errno.
 */
#include "vinit_config.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tevra::vinit {

namespace {

namespace fs = std::filesystem;

// An environment file is a handful of settings; refuse anything far larger.
constexpr std::uintmax_t kMaxEnvironmentFileBytes = 1 << 20;

// Reads errno, so it must be called straight after the failing call; the result reads "what path:
// reason".
std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Creates the missing directories above path, each 0700.
bool makeParents(const fs::path& path, std::string* error) {
    std::vector<fs::path> missing;
    std::error_code ec;
    // Walks up from the file's directory while each level does not exist, collecting it; an error
    // from exists counts as missing. The root is its own parent, which ends the walk, and a bare
    // file name has an empty parent and collects nothing.
    for (fs::path dir = path.parent_path(); !dir.empty() && !fs::exists(dir, ec); dir = dir.parent_path()) {
        missing.push_back(dir);
        if (dir == dir.parent_path()) {
            break;
        }
    }
    // Creates the outermost level first: for /h/.tevra/a/env.json with only /h present, /h/.tevra
    // and then /h/.tevra/a. EEXIST is accepted in case a level appears meanwhile.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            *error = systemError("cannot create directory", it->string());
            return false;
        }
    }
    return true;
}

bool readExisting(const fs::path& path, nlohmann::json* doc, std::string* error) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        *doc = nlohmann::json::object();
        return true;
    }
    auto size = fs::file_size(path, ec);
    // file_size fails on a directory, and a file above 1 MiB is refused before any read.
    if (ec || size > kMaxEnvironmentFileBytes) {
        *error = "cannot use existing " + path.string() + ": not a regular file of reasonable size";
        return false;
    }
    std::string text(static_cast<size_t>(size), '\0');
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = systemError("cannot read", path.string());
        return false;
    }
    // A single read is made; if it returns less, text is trimmed to what came.
    ssize_t got = read(fd, text.data(), text.size());
    close(fd);
    if (got < 0) {
        *error = systemError("cannot read", path.string());
        return false;
    }
    text.resize(static_cast<size_t>(got));
    *doc = nlohmann::json::parse(text, nullptr, false);
    if (doc->is_discarded() || !doc->is_object()) {
        *error = path.string() + " is not a JSON object; left unchanged";
        return false;
    }
    return true;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    // Repeats write until every byte is out and retries on EINTR; an error or a write of zero
    // bytes fails.
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool environmentFilePath(std::string* path, std::string* error) {
    const char* named = std::getenv("TEVRA_ENVIRONMENT_FILE");
    // An empty TEVRA_ENVIRONMENT_FILE counts as unset.
    if (named != nullptr && named[0] != '\0') {
        *path = named;
        return true;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        *error = "HOME is not set and TEVRA_ENVIRONMENT_FILE names no file";
        return false;
    }
    *path = std::string(home) + "/.tevra/tevra_environment.json";
    return true;
}

bool parsePort(const std::string& text, int* port) {
    // Only digits, at most five of them, so stoi sees no sign and cannot overflow. "08080" gives
    // 8080, while "0" and "70000" fail the range check.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    int value = std::stoi(text);
    if (value < 1 || value > 65535) {
        return false;
    }
    *port = value;
    return true;
}

bool writeEnvironmentFile(const std::string& path, const settings& values, std::string* error) {
    const fs::path file(path);
    if (!makeParents(file, error)) {
        return false;
    }
    nlohmann::json doc;
    // The existing file is read before the temporary is made, so a file that is not a JSON object
    // stops the write with nothing created.
    if (!readExisting(file, &doc, error)) {
        return false;
    }
    doc["tevra_host"] = values.host;
    // The port is stored as a JSON number and the others as strings; keys other than these four
    // keep their values.
    doc["tevra_port"] = values.port;
    doc["tevra_user_name"] = values.userName;
    doc["tevra_zone_name"] = values.zoneName;
    const std::string text = doc.dump(4) + "\n";

    std::string temp = path + ".XXXXXX";
    // mkstemp replaces the six X's and opens a new file; because it lies in the same directory,
    // rename replaces path in one step.
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        *error = systemError("cannot create a file beside", path);
        return false;
    }
    // Mode 0600 is set before any byte is written. The results of fsync and close both count
    // toward ok.
    bool ok = fchmod(fd, 0600) == 0 && writeAll(fd, text) && fsync(fd) == 0;
    if (close(fd) != 0) {
        ok = false;
    }
    // On any failure the temporary is removed and the old file is left in place.
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        *error = systemError("cannot write", path);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace tevra::vinit
