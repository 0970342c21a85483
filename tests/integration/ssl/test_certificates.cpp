#include "test_certificates.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tevra_test {

namespace {

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

test_certificates::test_certificates() {
    char pattern[] = "/tmp/tevra-certs-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        error = "cannot make a temporary directory";
        return;
    }
    dir = pattern;
    const std::string d = dir + "/";
    const std::string new_key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    ca = d + "ca.pem";
    server_chain = d + "server.pem";
    server_key = d + "server.key";
    wildcard_chain = d + "wildcard.pem";
    wildcard_key = d + "wildcard.key";
    self_chain = d + "self.pem";
    self_key = d + "self.key";
    std::ofstream(d + "san.ext") << "subjectAltName=DNS:localhost\n";
    const std::string sign = " -CA " + ca + " -CAkey " + d + "ca.key -CAcreateserial -days 2";
    const bool made =
        run("openssl req -x509" + new_key + " -keyout " + d + "ca.key -out " + ca + " -days 2 -subj '/CN=Tevra Test CA'") &&
        run("openssl req" + new_key + " -keyout " + server_key + " -out " + d + "server.csr -subj /CN=localhost") &&
        run("openssl x509 -req -in " + d + "server.csr" + sign + " -out " + server_chain + " -extfile " + d + "san.ext") &&
        run("openssl req" + new_key + " -keyout " + wildcard_key + " -out " + d +
            "wildcard.csr -subj '/CN=*.example.test'") &&
        run("openssl x509 -req -in " + d + "wildcard.csr" + sign + " -out " + wildcard_chain) &&
        run("openssl req -x509" + new_key + " -keyout " + self_key + " -out " + self_chain +
            " -days 2 -subj /CN=localhost");
    if (!made) {
        error = "the openssl command could not make the test certificates";
    }
}

test_certificates::~test_certificates() {
    if (!dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
}

} // namespace tevra_test
