// OS authentication: the helper program's answer, the key, the
// authenticator and the check of a response.
#include <tevra/osauth.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tevra/default_paths.hpp>
#include <tevra/error_codes.h>
#include <tevra/log.h>

#include "core/src/auth/osauth_internal.hpp"

// The POSIX environment, copied into the helper's environment below.
extern char** environ;

namespace {

// Names the environment variable that overrides the key file's location.
constexpr const char* key_variable = "tevraOsAuthKeyfile";
constexpr const char* key_file_under_root = "etc/tevra/tevra.key";
constexpr const char* helper_under_root = "var/lib/tevra/clients/bin/makeosauth";
constexpr const char* user_variable = "OSAUTH_USERNAME";
// The response hashes the challenge, the authenticator and 34 trailing zero bytes.
constexpr int response_block_len = OSAUTH_CHALLENGE_LEN + OSAUTH_AUTHENTICATOR_LEN + 34;

// Refuses rather than truncates: the path plus its terminator must fit in size bytes. A null or
// non-positive buffer also gives USER_STRLEN_TOOLONG.
int copy_path(const std::string& path, char* out, int size)
{
    if (!out || size <= 0 || path.size() >= static_cast<size_t>(size)) {
        return USER_STRLEN_TOOLONG;
    }
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 0;
}

// Any exception from the root lookup yields an empty string, which copy_path then copies as an
// empty path.
std::string under_root(const char* relative)
{
    try {
        return (tevra::get_tevra_root_directory() / relative).string();
    }
    catch (...) {
        return {};
    }
}

// out needs 16 bytes. Returns false when the digest fails or has another length.
bool md5(const void* data, size_t len, unsigned char* out)
{
    unsigned int out_len = 0;
    return EVP_Digest(data, len, out, &out_len, EVP_md5(), nullptr) == 1 && out_len == 16;
}

// Each closed slot is set to -1, so closing it again is a no-op.
void close_all(std::initializer_list<int*> fds)
{
    for (int* fd : fds) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

// Writes all of buf to fd without a SIGPIPE for a helper that went away.
bool write_all(int fd, const void* buf, size_t len)
{
    sigset_t pipe_only;
    sigset_t old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    // With SIGPIPE blocked in this thread, a write to a closed pipe fails with EPIPE instead of
    // ending the process.
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    const auto* p = static_cast<const char*>(buf);
    bool ok = true;
    while (len > 0) {
        const ssize_t n = ::write(fd, p, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    // errno is saved because sigtimedwait and the mask reset may change it, and callers build
    // their status from errno.
    const int saved = errno;
    if (!ok && saved == EPIPE) {
        const timespec none{0, 0};
        // The zero timeout takes the pending SIGPIPE without waiting, so it is not delivered once
        // the old mask returns.
        sigtimedwait(&pipe_only, nullptr, &none); // the pending SIGPIPE is ours
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return ok;
}

int open_key_file(const char* path)
{
    // O_CLOEXEC keeps the key descriptor out of any program this process starts later.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        grixLog(LOG_ERROR, "%s: couldn't open %s for reading. errno = %d", "osauthGetKey", path, errno);
        return FILE_AUTH_ERROR;
    }
    return fd;
}

// Reads the whole of fd (named path in messages) into a new buffer and
// closes fd.
int read_key(int fd, const char* path, char** key, int* keyLength)
{
    // The size comes from seeking to the end, so the file must be seekable.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0) {
        std::fprintf(stderr, "SEEK_END lseek failed with error %d.\n", errno);
        ::close(fd);
        return UNIX_FILE_LSEEK_ERR;
    }
    if (::lseek(fd, 0, SEEK_SET) < 0) {
        std::fprintf(stderr, "SEEK_SET lseek failed with error %d.\n", errno);
        ::close(fd);
        return UNIX_FILE_LSEEK_ERR;
    }
    // Keeps size + 1 within the allocation and the byte count within int.
    if (size > INT_MAX - 1) {
        grixLog(LOG_ERROR, "%s: key file %s is too large", "osauthGetKey", path);
        ::close(fd);
        return FILE_READ_ERROR;
    }
    char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (!buffer) {
        grixLog(LOG_ERROR, "%s: could not allocate memory for key buffer. errno = %d", "osauthGetKey", errno);
        ::close(fd);
        return SYS_MALLOC_ERR;
    }
    size_t done = 0;
    // The loop stops early if the file ends sooner, and keyLength then reports the bytes actually
    // read. The key is binary: its end is given by keyLength, not by a terminator.
    while (done < static_cast<size_t>(size)) {
        const ssize_t n = ::read(fd, buffer + done, static_cast<size_t>(size) - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            grixLog(LOG_ERROR, "%s: couldn't read key from %s. errno = %d", "osauthGetKey", path, errno);
            ::close(fd);
            OPENSSL_cleanse(buffer, done);
            std::free(buffer);
            return FILE_READ_ERROR;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    *key = buffer;
    *keyLength = static_cast<int>(done);
    // The caller owns the buffer and releases it with free; osauthVerifyResponse wipes it first.
    return 0;
}

} // namespace

extern "C" {

int osauthKeyFilePath(char* path, int bufferLength)
{
    // secure_getenv returns null in secure-execution mode, so the override does not apply there.
    // An empty value falls back to the default under the root directory.
    const char* given = secure_getenv(key_variable);
    return copy_path(given && *given ? std::string(given) : under_root(key_file_under_root), path, bufferLength);
}

int osauthHelperPath(char* path, int bufferLength)
{
    return copy_path(under_root(helper_under_root), path, bufferLength);
}

// The block holds the name without its terminator, then sizeof(int) bytes of uid, then the
// challenge, then the key. The 16-byte MD5 of the whole block is written to authenticator.
int osauthGenerateAuthenticator(char* username, int uid, char* challenge, char* key, int keyLength,
                                char* authenticator, int authenticatorLength)
{
    if (!authenticator || authenticatorLength < OSAUTH_AUTHENTICATOR_LEN) {
        return USER_INPUT_OPTION_ERR;
    }
    if (!challenge || keyLength < 0 || (keyLength > 0 && !key)) {
        return USER__NULL_INPUT_ERR;
    }
    const size_t name_len = username ? std::strlen(username) : 0;
    std::vector<unsigned char> block;
    try {
        // Any bytes the copies below leave unwritten stay zero and are hashed too.
        block.resize(name_len + static_cast<size_t>(keyLength) + 68);
    }
    catch (const std::bad_alloc&) {
        grixLog(LOG_ERROR, "%s: could not allocate memory buffer. errno = %d", __func__, ENOMEM);
        return SYS_MALLOC_ERR;
    }
    unsigned char* at = block.data();
    if (name_len > 0) {
        std::memcpy(at, username, name_len);
        at += name_len;
    }
    // The uid is copied in host byte order and int size, so the side that computes the other
    // authenticator must use the same layout.
    std::memcpy(at, &uid, sizeof(uid));
    at += sizeof(uid);
    std::memcpy(at, challenge, OSAUTH_CHALLENGE_LEN);
    at += OSAUTH_CHALLENGE_LEN;
    if (keyLength > 0) {
        std::memcpy(at, key, static_cast<size_t>(keyLength));
    }
    const bool ok = md5(block.data(), block.size(), reinterpret_cast<unsigned char*>(authenticator));
    // The block holds the key, so it is wiped before the vector frees it.
    OPENSSL_cleanse(block.data(), block.size());
    return ok ? 0 : SYS_INTERNAL_NULL_INPUT_ERR;
}

int osauthReadKeyFile(const char* path, char** key, int* keyLength)
{
    if (!path || !key || !keyLength) {
        return USER__NULL_INPUT_ERR;
    }
    const int fd = open_key_file(path);
    return fd < 0 ? fd : read_key(fd, path, key, keyLength);
}

int osauthReadPrivateKey(const char* path, char** key, int* keyLength, const char** why)
{
    const char* ignored = nullptr;
    // The reference binds to the caller's *why or to a local, so the code below sets reason
    // without null checks.
    const char*& reason = why ? *why : ignored;
    reason = nullptr;
    if (!path || !key || !keyLength) {
        reason = "is not given";
        return USER__NULL_INPUT_ERR;
    }
    const int fd = open_key_file(path);
    if (fd < 0) {
        reason = "cannot be opened for reading";
        return fd;
    }
    struct stat st {};
    // A failed fstat is reported as "not a regular file" too.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = "is not a regular file";
    }
    else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        // Whoever reads the key logs in as anyone; whoever writes it puts
        // in a key of their own.
        reason = "may be read or written by group or others; make it 0400 (or 0600)";
    }
    // On this path reason is set only by a refusal, so it also serves as the error flag.
    if (reason) {
        ::close(fd);
        return FILE_AUTH_ERROR;
    }
    const int status = read_key(fd, path, key, keyLength);
    if (status < 0) {
        reason = "cannot be read";
        return status;
    }
    if (*keyLength < OSAUTH_MIN_KEY_LEN) {
        // An empty or short key is one anybody can guess.
        OPENSSL_cleanse(*key, static_cast<size_t>(*keyLength));
        std::free(*key);
        *key = nullptr;
        *keyLength = 0;
        reason = "holds fewer than " OSAUTH_MIN_KEY_LEN_TEXT " bytes";
        return FILE_AUTH_ERROR;
    }
    return 0;
}

int osauthGetKey(char** key, int* keyLength)
{
    if (!key || !keyLength) {
        return USER__NULL_INPUT_ERR;
    }
    // Paths of 4096 bytes or more fail in copy_path with USER_STRLEN_TOOLONG.
    char path[4096];
    const int status = osauthKeyFilePath(path, sizeof(path));
    return status < 0 ? status : osauthReadKeyFile(path, key, keyLength);
}

// challenge must hold OSAUTH_CHALLENGE_LEN bytes, authenticator OSAUTH_AUTHENTICATOR_LEN bytes,
// and response room for OSAUTH_RESPONSE_LEN.
void osauthResponse(const char* challenge, const char* authenticator, char* response)
{
    unsigned char block[response_block_len] = {};
    std::memcpy(block, challenge, OSAUTH_CHALLENGE_LEN);
    std::memcpy(block + OSAUTH_CHALLENGE_LEN, authenticator, OSAUTH_AUTHENTICATOR_LEN);
    unsigned char digest[16] = {};
    md5(block, sizeof(block), digest);
    // Zero bytes become 1, so the response never contains a NUL byte.
    for (unsigned char& byte : digest) {
        if (byte == 0) {
            byte = 1;
        }
    }
    std::memcpy(response, digest, OSAUTH_RESPONSE_LEN);
    OPENSSL_cleanse(block, sizeof(block));
}

int osauthVerifyWithKey(const char* challenge, const char* username, const char* response, const char* key,
                        int keyLength)
{
    if (!challenge || !username || !response) {
        return USER__NULL_INPUT_ERR;
    }
    // The uid comes from this host's account database, so a name unknown here fails before any
    // hashing.
    const int uid = osauthGetUid(const_cast<char*>(username));
    if (uid == -1) {
        return SYS_USER_RETRIEVE_ERR;
    }
    char authenticator[OSAUTH_AUTHENTICATOR_LEN];
    const int status = osauthGenerateAuthenticator(const_cast<char*>(username), uid, const_cast<char*>(challenge),
                                                   const_cast<char*>(key), keyLength, authenticator,
                                                   sizeof(authenticator));
    if (status < 0) {
        grixLog(LOG_ERROR, "%s: could not generate the authenticator", "osauthVerifyResponse");
        return status;
    }
    char expected[OSAUTH_RESPONSE_LEN];
    osauthResponse(challenge, authenticator, expected);
    OPENSSL_cleanse(authenticator, sizeof(authenticator));
    // CRYPTO_memcmp takes the same time wherever the first difference lies.
    const bool same = CRYPTO_memcmp(expected, response, OSAUTH_RESPONSE_LEN) == 0;
    OPENSSL_cleanse(expected, sizeof(expected));
    if (!same) {
        grixLog(LOG_ERROR, "%s: calculated digest doesn't match client response", "osauthVerifyResponse");
        return CAT_INVALID_AUTHENTICATION;
    }
    return 0;
}

int osauthVerifyResponse(char* challenge, char* username, char* response)
{
    if (!challenge || !username || !response) {
        return USER__NULL_INPUT_ERR;
    }
    // Checked before the key is read, so an unknown user never causes the key file to be read.
    // osauthVerifyWithKey looks the uid up again.
    if (osauthGetUid(username) == -1) {
        return SYS_USER_RETRIEVE_ERR;
    }
    char* key = nullptr;
    int key_len = 0;
    int status = osauthGetKey(&key, &key_len);
    if (status < 0) {
        grixLogError(LOG_ERROR, status, "%s: error retrieving key.", __func__);
        return status;
    }
    status = osauthVerifyWithKey(challenge, username, response, key, key_len);
    // The key is wiped and freed whether or not the check passed.
    OPENSSL_cleanse(key, static_cast<size_t>(key_len));
    std::free(key);
    return status;
}

int osauthGetAuth(char* challenge, char* username, char* authenticator, int bufferLength)
{
    if (!challenge || !username || !authenticator) {
        return USER__NULL_INPUT_ERR;
    }
    char helper[4096];
    const int status = osauthHelperPath(helper, sizeof(helper));
    // The helper path always comes from the root directory, never from the environment.
    return status < 0 ? status : tevra::osauth::get_auth_from(helper, challenge, username, authenticator, bufferLength);
}

} // extern "C"

namespace tevra::osauth {

int get_auth_from(const char* helper_path, const char* challenge, const char* username, char* authenticator,
                  int bufferLength)
{
    static constexpr const char* who = "osauthGetAuth";
    if (!helper_path || !challenge || !username || !authenticator) {
        return USER__NULL_INPUT_ERR;
    }
    // A mutable copy, because posix_spawn's argv takes char*.
    std::string helper_text = helper_path;
    char* helper = helper_text.data();
    int status = 0;
    int to_child[2] = {-1, -1};
    int from_child[2] = {-1, -1};
    // All four ends are close-on-exec. The helper keeps only the dup2 copies on 0 and 1, so no
    // stray write end in the child stops it from seeing end of file on its input.
    if (::pipe2(to_child, O_CLOEXEC) != 0) {
        // errno is folded into the status by subtracting it from SYS_PIPE_ERROR.
        status = SYS_PIPE_ERROR - errno;
        grixLog(LOG_ERROR, "%s: pipe1 create failed. errno = %d", who, errno);
        return status;
    }
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
        status = SYS_PIPE_ERROR - errno;
        grixLog(LOG_ERROR, "%s: pipe2 create failed. errno = %d", who, errno);
        close_all({&to_child[0], &to_child[1]});
        return status;
    }

    // The child's environment: ours without any user name of its own, then
    // the one it is asked about.
    std::vector<std::string> env_texts;
    const std::string prefix = std::string(user_variable) + "=";
    // Every inherited OSAUTH_USERNAME entry is dropped, so the child sees exactly one, the name it
    // is asked about.
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) {
            env_texts.emplace_back(*e);
        }
    }
    env_texts.push_back(prefix + username);
    std::vector<char*> envp;
    for (std::string& text : env_texts) {
        // envp points into env_texts, which must not change until posix_spawn has returned.
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    char* argv[] = {helper, nullptr};

    // The helper may run with rights the caller lacks: it starts in "/",
    // never in a directory the caller chose (where it might find files to
    // load), with the two pipes as its standard input and output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int spawned = posix_spawn_file_actions_addchdir_np(&actions, "/");
    if (spawned == 0) {
        spawned = posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    }
    if (spawned == 0) {
        spawned = posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    }
    pid_t pid = -1;
    if (spawned == 0) {
        // posix_spawn returns an error number instead of setting errno. The helper path is run as
        // given, with no PATH search.
        spawned = posix_spawn(&pid, helper, &actions, nullptr, argv, envp.data());
    }
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        grixLog(LOG_ERROR, "%s: posix_spawn failed. errno = %d", who, spawned);
        close_all({&to_child[0], &to_child[1], &from_child[0], &from_child[1]});
        return SYS_FORK_ERROR;
    }
    // The parent closes the child's ends. Reading from_child[0] then reaches end of file once the
    // helper exits.
    close_all({&to_child[0], &from_child[1]});

    const int challenge_len = OSAUTH_CHALLENGE_LEN;
    char answer[OSAUTH_ANSWER_MAX + 1];
    int answered = 0;
    status = 0;
    // The request is an int length in host byte order followed by the challenge bytes.
    if (!write_all(to_child[1], &challenge_len, sizeof(challenge_len))) {
        status = SYS_PIPE_ERROR - errno;
        grixLog(LOG_ERROR, "%s: error writing challenge_len to %s. errno = %d", who, helper, errno);
    }
    else if (!write_all(to_child[1], challenge, OSAUTH_CHALLENGE_LEN)) {
        status = SYS_PIPE_ERROR - errno;
        grixLog(LOG_ERROR, "%s: error writing challenge to %s. errno = %d", who, helper, errno);
    }
    // Closing the write end gives the helper end of file on its standard input.
    close_all({&to_child[1]});
    // Until end of file, so that an answer written in pieces is whole.
    while (status == 0 && answered < static_cast<int>(sizeof(answer))) {
        // The buffer holds OSAUTH_ANSWER_MAX + 1 bytes. Reading up to that extra byte is how an
        // answer that is too long is detected.
        const ssize_t n = ::read(from_child[0], answer + answered, sizeof(answer) - static_cast<size_t>(answered));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            status = SYS_PIPE_ERROR - errno;
            grixLog(LOG_ERROR, "%s: error reading from %s. errno = %d", who, helper, errno);
            break;
        }
        if (n == 0) {
            break;
        }
        answered += static_cast<int>(n);
    }
    close_all({&from_child[0]});

    // The helper is reaped on every path.
    int wait_status = 0;
    // waitpid is retried on EINTR. A pipe error is returned only after the helper has been reaped.
    pid_t waited = -1;
    do {
        waited = ::waitpid(pid, &wait_status, 0);
    } while (waited < 0 && errno == EINTR);
    if (status < 0) {
        OPENSSL_cleanse(answer, sizeof(answer));
        return status;
    }
    // A failed wait, a helper that did not exit normally and a non-zero exit status all return
    // EXEC_CMD_OUTPUT_TOO_LARGE.
    if (waited < 0) {
        grixLog(LOG_ERROR, "%s: waitpid error. errno = %d", who, errno);
        return EXEC_CMD_OUTPUT_TOO_LARGE;
    }
    if (!WIFEXITED(wait_status)) {
        grixLog(LOG_ERROR, "%s: some error running %s", who, helper);
        OPENSSL_cleanse(answer, sizeof(answer));
        return EXEC_CMD_OUTPUT_TOO_LARGE;
    }
    if (WEXITSTATUS(wait_status) != 0) {
        // The answer is not terminated, so %.*s prints at most the bytes read, capped at
        // OSAUTH_ANSWER_MAX.
        const int shown = answered > OSAUTH_ANSWER_MAX ? OSAUTH_ANSWER_MAX : answered;
        grixLog(LOG_ERROR, "%s: command failed: %.*s", who, shown, answer);
        return EXEC_CMD_OUTPUT_TOO_LARGE;
    }
    // Example: a helper that writes more than OSAUTH_ANSWER_MAX bytes fills the buffer, the loop
    // stops at OSAUTH_ANSWER_MAX + 1, and the answer is refused here.
    if (answered > bufferLength || answered > OSAUTH_ANSWER_MAX) {
        grixLog(LOG_ERROR, "%s: not enough space in return buffer for authenticator", who);
        OPENSSL_cleanse(answer, sizeof(answer));
        return BAD_EXEC_CMD_PATH;
    }
    if (answered < OSAUTH_AUTHENTICATOR_LEN) {
        grixLog(LOG_ERROR, "%s: %s answered %d bytes, not an authenticator", who, helper, answered);
        return EXEC_CMD_OUTPUT_TOO_LARGE;
    }
    // Exactly the bytes answered are copied, between OSAUTH_AUTHENTICATOR_LEN and bufferLength,
    // with no terminator added.
    std::memcpy(authenticator, answer, static_cast<size_t>(answered));
    OPENSSL_cleanse(answer, sizeof(answer));
    return 0;
}

} // namespace tevra::osauth

extern "C" {

int osauthGetUid(char* username)
{
    if (!username) {
        grixLog(LOG_ERROR, "Error: osauthGetUid called with null username argument.");
        return -1;
    }
    // errno is cleared so that a null result can be told apart: errno 0 means no such user,
    // anything else a lookup error.
    errno = 0;
    const passwd* pw = ::getpwnam(username);
    if (!pw) {
        if (errno != 0) {
            grixLog(LOG_ERROR, "%s: error calling getpwnam for %s. errno = %d", __func__, username, errno);
        }
        else {
            grixLog(LOG_ERROR, "%s: no such user %s", __func__, username);
        }
        return -1;
    }
    // -1 stands for failure, so callers treat any other value as a uid.
    return static_cast<int>(pw->pw_uid);
}

int osauthGetUsername(char* username, int bufferLength)
{
    // Uses the real uid, not the effective one.
    const uid_t uid = ::getuid();
    errno = 0;
    const passwd* pw = ::getpwuid(uid);
    if (!pw) {
        if (errno != 0) {
            grixLog(LOG_ERROR, "%s: error calling getpwuid for uid %d. errno = %d", __func__, static_cast<int>(uid),
                    errno);
        }
        else {
            grixLog(LOG_ERROR, "%s: no user with uid %d", __func__, static_cast<int>(uid));
        }
        return -1;
    }
    const int len = static_cast<int>(std::strlen(pw->pw_name));
    // Needs room for the terminator, so len must be less than bufferLength.
    if (!username || len >= bufferLength) {
        grixLog(LOG_ERROR, "%s: username input buffer too small (%d <= %d)", __func__, bufferLength, len);
        return -1;
    }
    std::memcpy(username, pw->pw_name, static_cast<size_t>(len) + 1);
    // Success returns the uid, which is 0 for root, so only -1 means failure.
    return static_cast<int>(uid);
}

} // extern "C"
