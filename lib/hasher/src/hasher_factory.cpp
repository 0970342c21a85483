#include <tevra/hasher.hpp>

#include <map>

#include <tevra/error_codes.h>

namespace tevra {

const std::string STRICT_HASH_POLICY("strict");
const std::string COMPATIBLE_HASH_POLICY("compatible");

namespace {

// Strategies are stateless; these instances serve every computation of the
// process.
const SHA256Strategy sha256_strategy;
const SHA512Strategy sha512_strategy;
const MD5Strategy md5_strategy;
const ADLER32Strategy adler32_strategy;
const SHA1Strategy sha1_strategy;

using hasher_map = std::map<std::string, const HashStrategy*>;

// Built per call from the scheme names, which are namespace-scope objects of
// other units: a static map could be built before they are.
hasher_map make_map()
{
    return {
        {SHA256_NAME, &sha256_strategy},
        {SHA512_NAME, &sha512_strategy},
        {MD5_NAME, &md5_strategy},
        {ADLER32_NAME, &adler32_strategy},
        {SHA1_NAME, &sha1_strategy},
    };
}

} // namespace

error getHasher(const std::string& name, Hasher& hasher)
{
    const hasher_map map = make_map();
    const auto it = map.find(name);
    if (it == map.end()) {
        return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM, "Unknown hashing scheme [" + name + "]");
    }
    hasher.init(it->second);
    return TEVRA_SUCCESS();
}

error get_hash_scheme_from_checksum(const std::string& checksum, std::string& scheme)
{
    const hasher_map map = make_map();
    if (checksum.empty()) {
        return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM, "empty chksum string");
    }
    for (const auto& [name, strategy] : map) {
        if (strategy->isChecksum(checksum)) {
            scheme = strategy->name();
            return TEVRA_SUCCESS();
        }
    }
    return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM, "hash scheme not found");
}

} // namespace tevra
