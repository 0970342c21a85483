/*
 * Builds throw-away test certificates in a fresh directory under /tmp and can issue more from the
 * same CA later. The constructor runs the openssl command to make a CA, a CA-signed localhost
 * certificate, a CA-signed wildcard certificate and a self-signed one. A failure is recorded in
 * error rather than thrown. issue uses the OpenSSL library and reads ca.key and ca.pem back from
 * that directory, so it needs the constructor to have succeeded. The destructor removes the whole
 * directory.
 */
#include "test_certificates.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace tevra_test {

namespace {

// Runs a shell command with all its output discarded; true only when the shell reports exit status
// zero, so a missing openssl binary also counts as failure.
bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

// mkdtemp replaces the trailing XXXXXX of pattern in place, so dir takes the name it made; on
// failure dir stays empty, which makes the destructor skip removal.
test_certificates::test_certificates() {
    char pattern[] = "/tmp/tevra-certs-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        error = "cannot make a temporary directory";
        return;
    }
    dir = pattern;
    const std::string d = dir + "/";
    // Each key is a new P-256 EC key, and -nodes writes it without a passphrase.
    const std::string new_key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    ca = d + "ca.pem";
    server_chain = d + "server.pem";
    server_key = d + "server.key";
    wildcard_chain = d + "wildcard.pem";
    wildcard_key = d + "wildcard.key";
    self_chain = d + "self.pem";
    self_key = d + "self.key";
    // Extension file for the server certificate only; the wildcard certificate is signed without
    // it and so carries no alternative names.
    std::ofstream(d + "san.ext") << "subjectAltName=DNS:localhost\n";
    // Shared signing options: -CAcreateserial makes a serial file beside the CA files on first
    // use, and each signed certificate lasts two days.
    const std::string sign = " -CA " + ca + " -CAkey " + d + "ca.key -CAcreateserial -days 2";
    // The && chain stops at the first failing command, so later files may be missing when error is
    // set; the CA comes first because both signing steps need ca.key and ca.pem.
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

namespace {

// Owns the OpenSSL objects issue builds and frees each one on every return path; the OpenSSL free
// functions accept null, so members never set do no harm.
struct issue_parts {
    EVP_PKEY* ca_key = nullptr;
    X509* ca = nullptr;
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    GENERAL_NAMES* names = nullptr;
    ~issue_parts() {
        EVP_PKEY_free(ca_key);
        X509_free(ca);
        EVP_PKEY_free(key);
        X509_free(cert);
        GENERAL_NAMES_free(names);
    }
};

// Hands the opened file to a PEM_read_* style reader with no password callback or user data; null
// when the file cannot be opened or parsed, and the file is closed either way.
template <typename T>
T* read_pem(const std::string& path, T* (*reader)(FILE*, T**, pem_password_cb*, void*)) {
    FILE* in = std::fopen(path.c_str(), "r");
    if (in == nullptr) {
        return nullptr;
    }
    T* value = reader(in, nullptr, nullptr, nullptr);
    std::fclose(in);
    return value;
}

// The PEM_write_* functions return 1 on success; the result is true only when that write succeeded
// and fclose also succeeded, since buffered data is flushed at close.
template <typename Writer>
bool write_pem(const std::string& path, Writer write) {
    FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) {
        return false;
    }
    const bool written = write(out) == 1;
    return std::fclose(out) == 0 && written;
}

// Takes ownership of value on every path, so callers must not free it afterwards; a null value, as
// from a failed allocation or unparsable IP text, makes it return false.
bool add_name(GENERAL_NAMES* names, int type, ASN1_STRING* value) {
    GENERAL_NAME* name = value != nullptr ? GENERAL_NAME_new() : nullptr;
    if (name == nullptr) {
        ASN1_STRING_free(value);
        return false;
    }
    GENERAL_NAME_set0_value(name, type, value);
    // The push returns the new count, so zero or less is failure; once set0 has run, freeing name
    // frees value too.
    if (sk_GENERAL_NAME_push(names, name) <= 0) {
        GENERAL_NAME_free(name);
        return false;
    }
    return true;
}

} // namespace

bool test_certificates::issue(const std::string& name, const std::string& cn, const std::vector<std::string>& dns_names,
                              const std::vector<std::string>& ip_names, std::string& chain, std::string& key) const {
    // Function-static, so serials keep rising across calls and across objects in one process: the
    // first certificate issued gets 1001.
    static long serial = 1000;
    issue_parts p;
    p.ca_key = read_pem<EVP_PKEY>(dir + "/ca.key", PEM_read_PrivateKey);
    p.ca = read_pem<X509>(ca, PEM_read_X509);
    p.key = EVP_EC_gen("P-256");
    p.cert = X509_new();
    p.names = sk_GENERAL_NAME_new_null();
    // Validity runs from one hour before now to two days after; the subject starts empty and the
    // issuer is the CA certificate's subject.
    if (p.ca_key == nullptr || p.ca == nullptr || p.key == nullptr || p.cert == nullptr || p.names == nullptr ||
        X509_set_version(p.cert, X509_VERSION_3) != 1 ||
        ASN1_INTEGER_set(X509_get_serialNumber(p.cert), ++serial) != 1 ||
        X509_gmtime_adj(X509_getm_notBefore(p.cert), -3600) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(p.cert), 2 * 86400) == nullptr || X509_set_pubkey(p.cert, p.key) != 1 ||
        X509_set_issuer_name(p.cert, X509_get_subject_name(p.ca)) != 1) {
        return false;
    }
    // An empty cn leaves the subject with no entries; -1 appends the entry at the end of the name.
    if (!cn.empty() &&
        X509_NAME_add_entry_by_NID(X509_get_subject_name(p.cert), NID_commonName, MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(cn.data()), static_cast<int>(cn.size()),
                                   -1, 0) != 1) {
        return false;
    }
    // A failed allocation or copy leaves value null, which add_name turns into false.
    for (const std::string& dns : dns_names) {
        ASN1_IA5STRING* value = ASN1_IA5STRING_new();
        if (value != nullptr && ASN1_STRING_set(value, dns.data(), static_cast<int>(dns.size())) != 1) {
            ASN1_IA5STRING_free(value);
            value = nullptr;
        }
        if (!add_name(p.names, GEN_DNS, value)) {
            return false;
        }
    }
    for (const std::string& ip : ip_names) {
        // a2i_IPADDRESS parses IPv4 or IPv6 text into binary and yields null on bad text, so one
        // invalid address fails the whole issue.
        if (!add_name(p.names, GEN_IPADD, a2i_IPADDRESS(ip.c_str()))) {
            return false;
        }
    }
    // The subjectAltName extension is added only when at least one name was collected;
    // X509_add1_ext_i2d encodes the names, so p.names is still freed by issue_parts. Signing comes
    // last, after every field is set.
    if ((sk_GENERAL_NAME_num(p.names) > 0 &&
         X509_add1_ext_i2d(p.cert, NID_subject_alt_name, p.names, 0, X509V3_ADD_DEFAULT) != 1) ||
        X509_sign(p.cert, p.ca_key, EVP_sha256()) <= 0) {
        return false;
    }
    // The paths are set before writing, so after a failed write chain and key still name the files
    // that may be partial.
    chain = dir + "/" + name + ".pem";
    key = dir + "/" + name + ".key";
    return write_pem(chain, [&](FILE* out) { return PEM_write_X509(out, p.cert); }) &&
           write_pem(key, [&](FILE* out) {
               // The private key is written unencrypted, with no cipher.
               return PEM_write_PrivateKey(out, p.key, nullptr, nullptr, 0, nullptr, nullptr);
           });
}

// Uses the error_code overload so a failure to delete never throws out of the destructor.
test_certificates::~test_certificates() {
    if (!dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
}

} // namespace tevra_test
