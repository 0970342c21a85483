// Growable output buffer of the encoders and the allocation budget of the
// decoders.
#ifndef TEVRA_RUNTIME_PACK_BUFFER_HPP
#define TEVRA_RUNTIME_PACK_BUFFER_HPP

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "instruction.hpp"
#include "unpack_limit.hpp"

namespace tevra::pack {

// malloc'ed bytes handed over to a bytesBuf_t on success; always keeps one
// spare byte so that the result can be NUL-terminated past its length.
class out_buffer {
  public:
    out_buffer() = default;
    out_buffer(const out_buffer&) = delete;
    out_buffer& operator=(const out_buffer&) = delete;
    ~out_buffer() { std::free(data_); }

    bool ok() const { return !failed_; }
    size_t size() const { return len_; }

    char* reserve(size_t n) {
        if (failed_) return nullptr;
        if (len_ + n + 1 > cap_) {
            size_t cap = cap_ == 0 ? 512 : cap_;
            while (cap < len_ + n + 1) cap *= 2;
            char* grown = static_cast<char*>(std::realloc(data_, cap));
            if (grown == nullptr) {
                failed_ = true;
                return nullptr;
            }
            data_ = grown;
            cap_ = cap;
        }
        return data_ + len_;
    }
    void commit(size_t n) { len_ += n; }
    void append(const void* p, size_t n) {
        char* d = reserve(n);
        if (d != nullptr) {
            std::memcpy(d, p, n);
            len_ += n;
        }
    }
    void put(char c) {
        char* d = reserve(1);
        if (d != nullptr) {
            *d = c;
            ++len_;
        }
    }
    // Gives the storage away (NUL-terminated past size()).
    char* release() {
        if (reserve(0) == nullptr) return nullptr;
        data_[len_] = '\0';
        char* d = data_;
        data_ = nullptr;
        len_ = cap_ = 0;
        return d;
    }

  private:
    char* data_ = nullptr;
    size_t len_ = 0;
    size_t cap_ = 0;
    bool failed_ = false;
};

// What one unpack may allocate: a floor plus a multiple of the input size,
// or less when the calling thread set a tighter limit. Every charge is one
// allocation and costs what the allocator really takes for it: a header and
// rounding up, which for the many small texts of a hostile list is most of
// the memory.
class alloc_budget {
  public:
    static constexpr size_t kAllocHeader = 16;  // the allocator's header per block
    static constexpr size_t kAllocGranule = 16; // ... and its rounding

    explicit alloc_budget(size_t input_len) {
        size_t b = kAllocFloor;
        if (input_len > (kAllocCap - b) / kAllocPerInputByte) {
            b = kAllocCap;
        } else {
            b += input_len * kAllocPerInputByte;
        }
        if (thread_unpack_limit > 0 && thread_unpack_limit < b) {
            b = thread_unpack_limit;
        }
        left_ = b;
    }
    bool charge(size_t n) {
        if (n > left_) return false;
        const size_t footprint = allocation_footprint(n);
        if (footprint > left_) return false;
        left_ -= footprint;
        return true;
    }

    // What the allocator takes for a block of n bytes.
    static size_t allocation_footprint(size_t n) {
        const size_t with_header = (n < kAllocGranule ? kAllocGranule : n) + kAllocHeader;
        return (with_header + kAllocGranule - 1) / kAllocGranule * kAllocGranule;
    }

  private:
    size_t left_;
};

} // namespace tevra::pack

#endif
