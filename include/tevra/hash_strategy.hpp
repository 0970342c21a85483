// Hash strategies: one stateless object per checksum algorithm.
//
// A strategy knows how to start a computation, feed it data, render the
// checksum text of its scheme, recognise such a text and name itself. The
// running state lives in a caller-owned boost::any, so one static instance
// serves any number of concurrent computations. Calling order for one
// checksum: init once, update zero or more times with consecutive pieces of
// the data, digest once.
#ifndef TEVRA_HASH_STRATEGY_HPP
#define TEVRA_HASH_STRATEGY_HPP

#include <cstdint>
#include <string>

#include <boost/any.hpp>

#include <tevra/error.hpp>
#include <tevra/export.h>

namespace tevra {

// Scheme names; each is defined in its strategy's unit.
TEVRA_EXPORT extern const std::string MD5_NAME;     // "md5"
TEVRA_EXPORT extern const std::string SHA1_NAME;    // "sha1"
TEVRA_EXPORT extern const std::string SHA256_NAME;  // "sha256"
TEVRA_EXPORT extern const std::string SHA512_NAME;  // "sha512"
TEVRA_EXPORT extern const std::string ADLER32_NAME; // "adler32"

class TEVRA_EXPORT HashStrategy {
  public:
    virtual ~HashStrategy() = default;
    // The scheme name ("md5", "sha256", ...).
    virtual std::string name() const = 0;
    // Replaces whatever context holds by a fresh computation state.
    virtual error init(boost::any& context) const = 0;
    // Feeds every byte of data. context must come from this strategy's init.
    virtual error update(const std::string& data, boost::any& context) const = 0;
    // Sets messageDigest to the checksum text of the data fed so far.
    virtual error digest(std::string& messageDigest, boost::any& context) const = 0;
    // True when checksum has the text form of this scheme.
    virtual bool isChecksum(const std::string& checksum) const = 0;
};

// The OpenSSL-based strategies fail (status false, SYS_INVALID_INPUT_PARAM)
// when handed a context that their own init did not fill.
class TEVRA_EXPORT MD5Strategy final : public HashStrategy {
  public:
    MD5Strategy() = default;
    ~MD5Strategy() override = default;
    std::string name() const override;
    error init(boost::any& context) const override;
    error update(const std::string& data, boost::any& context) const override;
    error digest(std::string& messageDigest, boost::any& context) const override;
    bool isChecksum(const std::string& checksum) const override;
};

class TEVRA_EXPORT SHA1Strategy final : public HashStrategy {
  public:
    SHA1Strategy() = default;
    ~SHA1Strategy() override = default;
    std::string name() const override;
    error init(boost::any& context) const override;
    error update(const std::string& data, boost::any& context) const override;
    error digest(std::string& messageDigest, boost::any& context) const override;
    bool isChecksum(const std::string& checksum) const override;
};

class TEVRA_EXPORT SHA256Strategy final : public HashStrategy {
  public:
    SHA256Strategy() = default;
    ~SHA256Strategy() override = default;
    std::string name() const override;
    error init(boost::any& context) const override;
    error update(const std::string& data, boost::any& context) const override;
    error digest(std::string& messageDigest, boost::any& context) const override;
    bool isChecksum(const std::string& checksum) const override;
};

class TEVRA_EXPORT SHA512Strategy final : public HashStrategy {
  public:
    SHA512Strategy() = default;
    ~SHA512Strategy() override = default;
    std::string name() const override;
    error init(boost::any& context) const override;
    error update(const std::string& data, boost::any& context) const override;
    error digest(std::string& messageDigest, boost::any& context) const override;
    bool isChecksum(const std::string& checksum) const override;
};

// Adler-32 as in RFC 1950. update and digest throw boost::bad_any_cast when
// handed a context that is not this strategy's.
class TEVRA_EXPORT ADLER32Strategy final : public HashStrategy {
  public:
    ADLER32Strategy() = default;
    ~ADLER32Strategy() override = default;
    std::string name() const override;
    error init(boost::any& context) const override;
    error update(const std::string& data, boost::any& context) const override;
    error digest(std::string& messageDigest, boost::any& context) const override;
    bool isChecksum(const std::string& checksum) const override;
};

// The running state of an Adler-32 computation.
struct adler32_parts {
    uint32_t a;
    uint32_t b;
};

} // namespace tevra

#endif
