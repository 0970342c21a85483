/*
 * Sets up and checks the server's root directory before the catalog is used. open_root makes the
 * root and its vaults directory private, refuses a root that group or others may enter, loads or
 * creates the server secret and opens the catalog. When the catalog has no zone yet, open_root
 * initialises it with a zone, an admin user keyed from a password, and two resources that each get
 * their own vault directory. open_existing_root only opens a root whose catalog is already
 * initialised. Files are written through write_private_file, which creates them with O_EXCL and
 * mode 0600, so an existing file is never overwritten.
 */
#include "catalog/root_dir.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <tevra/error_codes.h>
#include <tevra/limits.h>

#include "base/server_log.hpp"

namespace tevrad {

namespace {

// These are leaf names, joined to the resolved root with "/"; make_files_private also covers the
// catalog's "-wal" and "-shm" companions.
const char* const catalog_file = "catalog.db";
const char* const secret_file = "server-secret";
const char* const admin_password_file = "admin-password";
// The zone of a first start when settings.zone is empty; once the catalog records a zone,
// open_root reads that one instead.
const char* const default_zone = "demoZone";

// Creates dir with mode 0700 unless it exists; an existing entry must be a
// real directory (not a symlink) owned by us.
int make_private_dir(const std::string& dir, std::string& message) {
    // mkdir comes first and the path is inspected only on EEXIST, so a new directory needs no
    // further check; the umask can clear bits of 0700 but never add any.
    if (::mkdir(dir.c_str(), 0700) == 0) {
        return 0;
    }
    if (errno != EEXIST) {
        message = "cannot create " + dir + ": " + std::strerror(errno);
        // Negative codes carry errno by subtraction, so callers can tell causes apart, as
        // load_or_make_secret does with UNIX_FILE_OPEN_ERR - ENOENT.
        return UNIX_FILE_MKDIR_ERR - errno;
    }
    struct stat st {};
    // lstat rather than stat, so a symlink to a directory fails S_ISDIR; a directory owned by
    // another user is refused whatever its mode.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        message = dir + " is not a directory of this user";
        return SYS_INVALID_FILE_PATH;
    }
    return 0;
}

int read_secret(const std::string& path, std::vector<unsigned char>& secret, std::string& message) {
    // O_NOFOLLOW makes open fail on a symlink, so the secret is read only from a real file at this
    // path.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return UNIX_FILE_OPEN_ERR - errno;
    }
    secret.assign(server_secret_len, 0);
    const ssize_t n = ::read(fd, secret.data(), secret.size());
    unsigned char extra = 0;
    // This second one-byte read must return 0 (end of file), so a file longer than
    // server_secret_len counts as damaged just like a short one; on failure secret is cleared so
    // no partial bytes stay with the caller.
    const ssize_t more = ::read(fd, &extra, 1);
    ::close(fd);
    if (n != server_secret_len || more != 0) {
        message = path + " is damaged";
        secret.clear();
        return UNIX_FILE_READ_ERR;
    }
    return 0;
}

int load_or_make_secret(const std::string& root, std::vector<unsigned char>& secret, std::string& message) {
    const std::string path = root + "/" + secret_file;
    int status = read_secret(path, secret, message);
    // Only a missing file leads to a new secret; success, a damaged file or any other open error
    // is returned as is, so an existing secret is never replaced.
    if (status != UNIX_FILE_OPEN_ERR - ENOENT) {
        return status;
    }
    secret.assign(server_secret_len, 0);
    if (!random_bytes(secret.data(), secret.size())) {
        message = "no random bytes for the server secret";
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    // write_private_file uses O_EXCL, so if two starts race here, the later one fails instead of
    // overwriting the first one's secret.
    status = write_private_file(path, secret.data(), secret.size());
    if (status < 0) {
        message = "cannot write " + path;
    }
    return status;
}

std::string resolved(const std::string& path) {
    char buf[PATH_MAX];
    // A path that cannot be resolved gives an empty string, which callers treat as an unusable
    // root.
    return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

// The root holds the catalog (whose stored keys log users in) and every
// vault: a root that group or others may enter is refused, not repaired,
// since what is in it may have been read already.
int check_private_root(const std::string& root, std::string& message) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) {
        message = "cannot use " + root + ": " + std::strerror(errno);
        return UNIX_FILE_STAT_ERR - errno;
    }
    // Any of the six group and other permission bits refuses the root; a root of mode 0755, for
    // example, is reported as "mode 0755".
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
        message = root + " is open to group or others (mode " + mode + "); make it private (chmod 700) first";
        return SYS_NO_PATH_PERMISSION;
    }
    return 0;
}

// Files of the root made by earlier versions with wider modes (the catalog
// and its journals were 0644) become private.
void make_files_private(const std::string& root) {
    const std::string catalog = std::string(catalog_file);
    for (const std::string& name :
         {catalog, catalog + "-wal", catalog + "-shm", std::string(secret_file), std::string(admin_password_file)}) {
        const std::string path = root + "/" + name;
        struct stat st {};
        // lstat plus S_ISREG skips missing files and symlinks, so chmod touches only regular
        // files; files that are already private are left alone and not logged.
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 &&
            ::chmod(path.c_str(), 0600) == 0) {
            log_line("made %s private (mode 0600)", path.c_str());
        }
    }
}

} // namespace

int write_private_file(const std::string& path, const void* data, size_t len) {
    // Fails when the path exists (O_EXCL) or is a symlink (O_NOFOLLOW); the umask can narrow mode
    // 0600 further.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return FILE_WRITE_ERROR - errno;
    }
    const auto* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < len) {
        const ssize_t n = ::write(fd, p + done, len - done);
        // write may be interrupted or short, so the loop runs until all len bytes are written; a
        // zero or failed write closes the file and removes the half-written file.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int err = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return FILE_WRITE_ERROR - err;
        }
        done += static_cast<size_t>(n);
    }
    // fsync runs before 0 is returned so the contents are on disk; a failing fsync or close also
    // removes the file.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(path.c_str());
        return FILE_WRITE_ERROR - errno;
    }
    return 0;
}

int open_root(const root_settings& settings, catalog& cat, root_state& state, std::string& message) {
    if (settings.root.empty()) {
        message = "--root is required";
        return SYS_INVALID_INPUT_PARAM;
    }
    int status = make_private_dir(settings.root, message);
    if (status < 0) {
        return status;
    }
    state.root = resolved(settings.root);
    // Refuses a root that cannot be resolved or whose resolved path is MAX_NAME_LEN - 64
    // characters or longer.
    if (state.root.empty() || state.root.size() + 64 >= MAX_NAME_LEN) {
        message = "cannot use " + settings.root + " as the root";
        return SYS_INVALID_FILE_PATH;
    }
    // The check runs on the resolved path, so a symlinked root is judged by the directory it leads
    // to.
    if ((status = check_private_root(state.root, message)) < 0) {
        return status;
    }
    // This runs only after the root has passed the check, so no file is changed inside a root that
    // is then refused.
    make_files_private(state.root);
    if ((status = make_private_dir(state.root + "/vaults", message)) < 0) {
        return status;
    }
    if ((status = load_or_make_secret(state.root, state.secret, message)) < 0) {
        return status;
    }
    if ((status = cat.open(state.root + "/" + catalog_file, message)) < 0) {
        return status;
    }

    // An empty zone name marks a catalog that is not yet initialised; a non-empty one ends the
    // start here, and admin_user, host and the password are not used.
    state.zone = cat.zone_name();
    if (!state.zone.empty()) {
        if (!settings.zone.empty() && settings.zone != state.zone) {
            message = "the root belongs to zone " + state.zone + ", not " + settings.zone;
            return SYS_INVALID_INPUT_PARAM;
        }
        return 0;
    }

    // First start.
    state.zone = settings.zone.empty() ? default_zone : settings.zone;
    // Both names are checked here because initialise stores them in the catalog.
    if (!valid_user_name(state.zone) || !valid_user_name(settings.admin_user)) {
        message = "zone and admin user names take letters, digits and _.-@ only";
        return SYS_INVALID_INPUT_PARAM;
    }
    std::vector<resource_record> resources;
    // Each resource gets the vault root/vaults/<name>, created private before it is recorded with
    // settings.host.
    for (const char* name : {"demoResc", "secondResc"}) {
        const std::string vault = state.root + "/vaults/" + name;
        if ((status = make_private_dir(vault, message)) < 0) {
            return status;
        }
        resources.push_back({name, "unixfilesystem", settings.host, vault, 0});
    }

    std::string password;
    bool generated = false;
    // A TEVRAD_ADMIN_PASSWORD that is set but empty counts as unset, and a 24-character password
    // is generated.
    if (const char* given = std::getenv("TEVRAD_ADMIN_PASSWORD"); given != nullptr && *given != '\0') {
        password = given;
    } else {
        password = generate_password(24);
        generated = true;
    }
    if (password.empty() || password.size() >= MAX_PASSWORD_LEN) {
        message = "the admin password must have 1 to 49 characters";
        return PASSWORD_EXCEEDS_MAX_SIZE;
    }
    password_key key;
    const bool derived = make_password_key(password, key);
    // The password file is written only for a generated password, and only when a key was derived
    // from it.
    if (derived && generated) {
        const std::string path = state.root + "/" + admin_password_file;
        status = write_private_file(path, password.data(), password.size());
        if (status < 0) {
            message = "cannot write " + path;
        }
    }
    // The password is wiped before either failure is reported, so no return path after derivation
    // leaves the plaintext in memory; the status of the file write is checked only after this.
    OPENSSL_cleanse(password.data(), password.size());
    if (!derived) {
        message = "cannot derive the admin key";
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    if (status < 0) {
        return status;
    }
    // initialise runs last, so the catalog records the zone only after the vault directories exist
    // and any generated password has been saved.
    if ((status = cat.initialise(state.zone, settings.admin_user, key, resources)) < 0) {
        message = "cannot initialise the catalog";
        return status;
    }
    log_line("initialised zone %s in %s", state.zone.c_str(), state.root.c_str());
    return 0;
}

int open_existing_root(const std::string& root, catalog& cat, std::string& message) {
    const std::string dir = resolved(root);
    struct stat st {};
    // The catalog file must already exist, so nothing is created here and a wrong path fails
    // instead of starting an empty root.
    if (dir.empty() || ::stat((dir + "/" + catalog_file).c_str(), &st) != 0) {
        message = root + " is not an initialised root (start tevrad on it first)";
        return SYS_INVALID_FILE_PATH;
    }
    int status = check_private_root(dir, message);
    if (status < 0) {
        return status;
    }
    make_files_private(dir);
    status = cat.open(dir + "/" + catalog_file, message);
    // A catalog that opens but holds no zone is refused as well.
    if (status == 0 && cat.zone_name().empty()) {
        message = root + " is not initialised";
        status = SYS_INVALID_FILE_PATH;
    }
    return status;
}

} // namespace tevrad
