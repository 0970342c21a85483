/*
 * Holds the osauth key loaded from the key file and verifies osauth responses against it.
 * configure_osauth_key() fills the shared key state once. osauth_response_ok() refuses every
 * response until that has succeeded, and serialises each verification under one lock.
 */
#include "session/osauth_login.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include <openssl/crypto.h>

#include <tevra/osauth.h>

namespace tevrad {

namespace {

struct osauth_key {
    bool loaded = false;
    std::vector<char> bytes;
};

osauth_key& key() {
    static osauth_key state;
    return state;
}

// The password database is not re-entrant.
std::mutex& lookup_lock() {
    static std::mutex lock;
    return lock;
}

} // namespace

std::string configure_osauth_key(const char* path) {
    // A null path leaves loaded false, so every osauth response is refused.
    if (path == nullptr) {
        return {};
    }
    struct stat st {};
    // A path that is missing or not a regular file is rejected before the library opens it.
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::string("cannot read the osauth key file ") + path;
    }
    char* data = nullptr;
    int len = 0;
    if (osauthReadKeyFile(path, &data, &len) < 0) {
        return std::string("cannot read the osauth key file ") + path;
    }
    // The key is copied into the vector, and the library's buffer is wiped before it is freed so
    // the key does not linger in freed memory.
    key().bytes.assign(data, data + len);
    OPENSSL_cleanse(data, static_cast<size_t>(len));
    std::free(data);
    // The loaded flag is set only after the bytes are in place.
    key().loaded = true;
    return {};
}

bool osauth_response_ok(const challenge_t& challenge, const std::string& user, const unsigned char* response) {
    if (!key().loaded || response == nullptr) {
        return false;
    }
    const std::lock_guard<std::mutex> guard(lookup_lock());
    // Only a return value of 0 counts as a match.
    return osauthVerifyWithKey(reinterpret_cast<const char*>(challenge.data()), user.c_str(),
                               reinterpret_cast<const char*>(response), key().bytes.data(),
                               static_cast<int>(key().bytes.size())) == 0;
}

} // namespace tevrad
