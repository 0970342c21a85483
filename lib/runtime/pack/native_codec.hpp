// The native protocol: compact binary, integers in network byte order, texts
// NUL-terminated, one presence byte (0 or 1) before every pointer.
#ifndef TEVRA_RUNTIME_PACK_NATIVE_CODEC_HPP
#define TEVRA_RUNTIME_PACK_NATIVE_CODEC_HPP

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include <tevra/error_codes.h>

#include "buffer.hpp"

namespace tevra::pack {

// Writes each value in call order with no names, tags or framing: the name arguments are ignored
// and begin/end write nothing. The reader therefore has to ask for exactly the same kinds in the
// same order, or every later value is misread.
class native_encoder {
  public:
    explicit native_encoder(out_buffer& out) : out_(out) {}

    void begin(const std::string&) {}
    void end(const std::string&) {}
    void put_int(const std::string&, int32_t v) { put_be(static_cast<uint32_t>(v), 4); }
    void put_i64(const std::string&, int64_t v) { put_be(static_cast<uint64_t>(v), 8); }
    void put_char(const std::string&, unsigned char v) { out_.put(static_cast<char>(v)); }
    void put_float(const std::string&, float v) { put_be(std::bit_cast<uint32_t>(v), 4); }
    void put_text(const std::string&, const char* s, size_t n) {
        // Takes room for the text plus its NUL. When reserve gives null, nothing is written;
        // pack_with checks out.ok() once packing is done.
        char* d = out_.reserve(n + 1);
        if (d == nullptr) return;
        std::memcpy(d, s, n);
        d[n] = '\0';
        out_.commit(n + 1);
    }
    void put_bytes(const std::string&, const void* p, size_t n) { out_.append(p, n); }
    void present(const std::string&) { out_.put(1); }
    void null_ptr(const std::string&, bool) { out_.put(0); }

  private:
    // Fills the reserved bytes from the last one back, taking the low byte each time, so the most
    // significant byte comes first. For v = 0x01020304 and width 4 the output is 01 02 03 04; an
    // int32 of -1 becomes ff ff ff ff.
    void put_be(uint64_t v, int width) {
        char* d = out_.reserve(static_cast<size_t>(width));
        if (d == nullptr) return;
        for (int i = width - 1; i >= 0; --i) {
            d[i] = static_cast<char>(v & 0xff);
            v >>= 8;
        }
        out_.commit(static_cast<size_t>(width));
    }
    out_buffer& out_;
};

// Reads from [pos_, end_). Each getter checks remaining() before it reads, and returns
// SYS_UNPACK_DATA_ERR on short input without moving pos_. Only get_text_alloc draws on the shared
// allocation budget itself; charge() lets callers draw on it for their own allocations.
class native_decoder {
  public:
    native_decoder(const char* data, size_t len, alloc_budget& budget)
        : pos_(data), end_(data + len), budget_(budget) {}

    size_t remaining() const { return static_cast<size_t>(end_ - pos_); }
    bool charge(size_t n) { return budget_.charge(n); }

    int begin(const std::string&) { return 0; }
    int end(const std::string&) { return 0; }
    int get_int(const std::string&, int32_t* v) {
        uint64_t u = 0;
        if (!get_be(4, &u)) return SYS_UNPACK_DATA_ERR;
        *v = static_cast<int32_t>(static_cast<uint32_t>(u));
        return 0;
    }
    int get_i64(const std::string&, int64_t* v) {
        uint64_t u = 0;
        if (!get_be(8, &u)) return SYS_UNPACK_DATA_ERR;
        *v = static_cast<int64_t>(u);
        return 0;
    }
    int get_char(const std::string&, unsigned char* v) {
        if (remaining() < 1) return SYS_UNPACK_DATA_ERR;
        *v = static_cast<unsigned char>(*pos_++);
        return 0;
    }
    int get_float(const std::string&, float* v) {
        uint64_t u = 0;
        if (!get_be(4, &u)) return SYS_UNPACK_DATA_ERR;
        *v = std::bit_cast<float>(static_cast<uint32_t>(u));
        return 0;
    }
    // A text that must fit, with its NUL, in cap bytes of dst.
    int get_text_fixed(const std::string&, char* dst, size_t cap) {
        // The NUL is searched for only within cap bytes, so a text of cap or more characters
        // fails. With cap 8, "abcdefgh" followed by its NUL at index 8 lies outside the window and
        // is rejected. When the input ends first, the window shrinks to what is left.
        size_t window = remaining() < cap ? remaining() : cap;
        const void* nul = std::memchr(pos_, '\0', window);
        if (nul == nullptr) return SYS_UNPACK_DATA_ERR;
        size_t n = static_cast<size_t>(static_cast<const char*>(nul) - pos_);
        std::memcpy(dst, pos_, n + 1);
        pos_ += n + 1;
        return 0;
    }
    int get_text_alloc(const std::string&, char** out) {
        // This has no length limit of its own; the budget charged below is what bounds a single
        // text.
        const void* nul = std::memchr(pos_, '\0', remaining());
        if (nul == nullptr) return SYS_UNPACK_DATA_ERR;
        size_t n = static_cast<size_t>(static_cast<const char*>(nul) - pos_);
        // The budget is charged before malloc, so an oversized text fails with
        // SYS_PACK_LIMIT_EXCEEDED instead of allocating.
        if (!budget_.charge(n + 1)) return SYS_PACK_LIMIT_EXCEEDED;
        char* s = static_cast<char*>(std::malloc(n + 1));
        if (s == nullptr) return SYS_MALLOC_ERR;
        std::memcpy(s, pos_, n + 1);
        pos_ += n + 1;
        *out = s;
        return 0;
    }
    int get_bytes(const std::string&, void* dst, size_t n) {
        if (remaining() < n) return SYS_UNPACK_DATA_ERR;
        std::memcpy(dst, pos_, n);
        pos_ += n;
        return 0;
    }
    // 1 present, 0 null, negative for a bad marker.
    int present(const std::string&) {
        // Only 0 and 1 are valid markers. Any other byte is a data error rather than being read as
        // present.
        if (remaining() < 1) return SYS_UNPACK_DATA_ERR;
        char c = *pos_++;
        if (c == 0) return 0;
        if (c == 1) return 1;
        return SYS_UNPACK_DATA_ERR;
    }
    // Input left over after the value counts as an error, so trailing bytes are never ignored.
    int finish() { return pos_ == end_ ? 0 : SYS_UNPACK_DATA_ERR; }

  private:
    bool get_be(int width, uint64_t* v) {
        if (remaining() < static_cast<size_t>(width)) return false;
        uint64_t u = 0;
        for (int i = 0; i < width; ++i) {
            // Builds the value big-endian: the bytes 00 00 01 02 give 0x0102, which is 258.
            u = (u << 8) | static_cast<unsigned char>(pos_[i]);
        }
        pos_ += width;
        *v = u;
        return true;
    }
    const char* pos_;
    const char* end_;
    alloc_budget& budget_;
};

} // namespace tevra::pack

#endif
