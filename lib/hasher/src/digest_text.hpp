// Pieces shared by the strategy units: rendering digests as text and running
// OpenSSL's low-level digest functions on a context kept in a boost::any.
#ifndef TEVRA_HASHER_DIGEST_TEXT_HPP
#define TEVRA_HASHER_DIGEST_TEXT_HPP

#include <cstddef>
#include <string>

#include <boost/any.hpp>

#include <tevra/error.hpp>
#include <tevra/error_codes.h>

namespace tevra::hasher_detail {

// Each byte as two lowercase hex digits, in order.
std::string hex_text(const unsigned char* bytes, std::size_t length);

// prefix followed by the Base64 text of the bytes; room is the size of the
// encoder's output area.
std::string base64_text(const std::string& prefix, const unsigned char* bytes, std::size_t length,
                        std::size_t room);

inline bool starts_with(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// One OpenSSL digest family (MD5_Init/MD5_Update/MD5_Final and the like).
template <typename Ctx, int (*Init)(Ctx*), int (*Update)(Ctx*, const void*, std::size_t),
          int (*Final)(unsigned char*, Ctx*), std::size_t DigestLength>
struct openssl_digest {
    static error init(boost::any& context)
    {
        context = Ctx{};
        Init(boost::any_cast<Ctx>(&context));
        return TEVRA_SUCCESS();
    }

    static error update(const std::string& data, boost::any& context)
    {
        Ctx* ctx = boost::any_cast<Ctx>(&context);
        if (!ctx) {
            return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM, "hash context was not made by this scheme's init");
        }
        Update(ctx, data.data(), data.size());
        return TEVRA_SUCCESS();
    }

    // Finishes the computation into out (DigestLength bytes).
    static error final(unsigned char* out, boost::any& context)
    {
        Ctx* ctx = boost::any_cast<Ctx>(&context);
        if (!ctx) {
            return TEVRA_ERROR(SYS_INVALID_INPUT_PARAM, "hash context was not made by this scheme's init");
        }
        Final(out, ctx);
        return TEVRA_SUCCESS();
    }
};

} // namespace tevra::hasher_detail

#endif
