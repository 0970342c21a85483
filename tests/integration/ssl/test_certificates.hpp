// Throw-away certificates made with the openssl command in a temporary
// directory, removed again when the set goes away.
#ifndef TEVRA_TEST_CERTIFICATES_HPP
#define TEVRA_TEST_CERTIFICATES_HPP

#include <string>
#include <vector>

namespace tevra_test {

struct test_certificates {
    std::string dir;
    std::string ca;              // the CA's certificate
    std::string server_chain;    // CN and DNS name "localhost", from the CA
    std::string server_key;
    std::string wildcard_chain;  // CN "*.example.test", no alternative names, from the CA
    std::string wildcard_key;
    std::string self_chain;      // self-signed, CN "localhost"
    std::string self_key;
    std::string error;           // non-empty: making them failed

    // Issues a certificate from the CA for a throw-away key, with common
    // name cn (none when empty; the bytes as given, NULs included) and the
    // given DNS and IP alternative names, into <dir>/<name>.pem and .key.
    // False when it could not be made.
    bool issue(const std::string& name, const std::string& cn, const std::vector<std::string>& dns_names,
               const std::vector<std::string>& ip_names, std::string& chain, std::string& key) const;

    test_certificates();
    ~test_certificates();
    test_certificates(const test_certificates&) = delete;
    test_certificates& operator=(const test_certificates&) = delete;
};

} // namespace tevra_test

#endif
