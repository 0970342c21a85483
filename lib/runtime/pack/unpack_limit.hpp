// A tighter bound on what one unpack may allocate, for the unpacks of the
// calling thread while an object of scoped_unpack_limit lives. A server
// that lets every request reserve memory before it is read sets it to the
// request's share, so that no unpack takes more than was reserved.
#ifndef TEVRA_RUNTIME_PACK_UNPACK_LIMIT_HPP
#define TEVRA_RUNTIME_PACK_UNPACK_LIMIT_HPP

#include <cstddef>

namespace tevra::pack {

// 0: only the engine's own bound applies.
inline thread_local size_t thread_unpack_limit = 0;

class scoped_unpack_limit {
  public:
    explicit scoped_unpack_limit(size_t bytes) : saved_(thread_unpack_limit) { thread_unpack_limit = bytes; }
    ~scoped_unpack_limit() { thread_unpack_limit = saved_; }
    scoped_unpack_limit(const scoped_unpack_limit&) = delete;
    scoped_unpack_limit& operator=(const scoped_unpack_limit&) = delete;

  private:
    size_t saved_;
};

} // namespace tevra::pack

#endif
