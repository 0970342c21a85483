// makeosauth: answers an OS-authentication challenge for the user that runs
// it. The client starts it with OSAUTH_USERNAME naming the user and writes a
// 4-byte length (64) and the challenge on its standard input; it writes the
// 16-byte authenticator on its standard output and exits 0, or writes why
// it refuses and exits 1.
//
// It answers only for the real user id that runs it: a different
// OSAUTH_USERNAME is refused. Installed set-user-id to the account that owns
// the key file, it opens the key with those rights and gives them up before
// reading anything else (see docs/user-guide.md, OS authentication).
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tevra/osauth.h>

namespace {

int refuse(const char* why)
{
    std::fputs("makeosauth: ", stdout);
    std::fputs(why, stdout);
    std::fflush(stdout);
    return 1;
}

// The key's bytes, wiped and freed on every way out.
struct key_bytes {
    char* data = nullptr;
    int len = 0;
    ~key_bytes()
    {
        if (data) {
            OPENSSL_cleanse(data, static_cast<size_t>(len));
            std::free(data);
        }
    }
};

bool read_all(int fd, void* buf, size_t len)
{
    auto* p = static_cast<char*>(buf);
    while (len > 0) {
        const ssize_t n = ::read(fd, p, len);
        if (n <= 0) {
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::printf("Usage: makeosauth  (started by the client library; see the user guide)\n");
        return 0;
    }
    // The key first, with whatever rights the program was given; then only
    // the real user's rights remain.
    char path[4096];
    key_bytes key;
    const char* unfit = "cannot be found";
    const int key_status =
        osauthKeyFilePath(path, sizeof(path)) < 0 ? -1 : osauthReadPrivateKey(path, &key.data, &key.len, &unfit);
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
        return refuse("cannot give up its rights\n");
    }
    if (key_status < 0) {
        // A key others may read, or one short enough to guess, protects
        // nobody: no answer is made with it.
        return refuse((std::string("the key file ") + (unfit ? unfit : "cannot be used") + "\n").c_str());
    }
    char user[256];
    if (osauthGetUsername(user, sizeof(user)) < 0) {
        return refuse("cannot find the user that runs it\n");
    }
    const char* asked = std::getenv("OSAUTH_USERNAME");
    if (!asked || std::strcmp(asked, user) != 0) {
        return refuse("answers only for the user that runs it\n");
    }
    int challenge_len = 0;
    char challenge[OSAUTH_CHALLENGE_LEN];
    if (!read_all(0, &challenge_len, sizeof(challenge_len)) || challenge_len != OSAUTH_CHALLENGE_LEN ||
        !read_all(0, challenge, sizeof(challenge))) {
        return refuse("no challenge on standard input\n");
    }
    char authenticator[OSAUTH_AUTHENTICATOR_LEN];
    const int status = osauthGenerateAuthenticator(user, static_cast<int>(uid), challenge, key.data, key.len,
                                                   authenticator, sizeof(authenticator));
    if (status < 0) {
        return refuse("cannot compute the authenticator\n");
    }
    const bool written = ::write(1, authenticator, sizeof(authenticator)) == static_cast<ssize_t>(sizeof(authenticator));
    OPENSSL_cleanse(authenticator, sizeof(authenticator));
    return written ? 0 : 1;
}
