// The hasher: one checksum computation driven through a hash strategy, and
// the factory that maps scheme names and checksum texts to strategies.
#ifndef TEVRA_HASHER_HPP
#define TEVRA_HASHER_HPP

#include <string>

#include <boost/any.hpp>

#include <tevra/error.hpp>
#include <tevra/export.h>
#include <tevra/hash_strategy.hpp>

namespace tevra {

// Values of the "tevra_match_hash_policy" setting.
TEVRA_EXPORT extern const std::string STRICT_HASH_POLICY;     // "strict"
TEVRA_EXPORT extern const std::string COMPATIBLE_HASH_POLICY; // "compatible"

// Keeps the strategy and the running context of one computation. A hasher
// may be re-initialised to start over; it is not shared between threads.
class TEVRA_EXPORT Hasher {
  public:
    Hasher() = default;
    // Adopts strategy and starts a fresh computation with it.
    error init(const HashStrategy* strategy);
    // Feeds the bytes of data; fails before init.
    error update(const std::string& data);
    // Sets messageDigest to the checksum text; fails before init.
    error digest(std::string& messageDigest);

  private:
    const HashStrategy* strategy_ = nullptr;
    boost::any context_;
};

// Hands the strategy named name (exact, case-sensitive) to hasher's init.
// Unknown names fail with SYS_INVALID_INPUT_PARAM and leave hasher alone.
TEVRA_EXPORT error getHasher(const std::string& name, Hasher& hasher);

// Sets scheme to the scheme name of the checksum text; on failure
// (SYS_INVALID_INPUT_PARAM) scheme is left untouched.
TEVRA_EXPORT error get_hash_scheme_from_checksum(const std::string& checksum, std::string& scheme);

} // namespace tevra

#endif
