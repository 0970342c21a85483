// Registers OpenSSL's ciphers and digests when the library is loaded, before
// any transfer thread can look one up by name.
#include <openssl/evp.h>

namespace tevra {

namespace {

class evp_lifetime_mgr {
  public:
    evp_lifetime_mgr()
    {
        // The variant that reads no configuration file: loading the library
        // must not depend on, or be changed by, a system OpenSSL config.
        OPENSSL_add_all_algorithms_noconf();
    }
    ~evp_lifetime_mgr() { EVP_cleanup(); }
    evp_lifetime_mgr(const evp_lifetime_mgr&) = delete;
    evp_lifetime_mgr& operator=(const evp_lifetime_mgr&) = delete;
};

const evp_lifetime_mgr evp_lifetime_mgr_instance;

} // namespace

} // namespace tevra
