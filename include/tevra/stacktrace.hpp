// tevra::stacktrace: the calling stack captured at construction, rendered
// as text on demand.
//
//   tevra::stacktrace trace;          // captures here
//   std::string text = trace.dump();  // resolves symbols on first use
//
// Resolution failures are thrown as tevra::stacktrace::resolution_error.
#ifndef TEVRA_STACKTRACE_HPP
#define TEVRA_STACKTRACE_HPP

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include <tevra/export.h>

namespace tevra {

class TEVRA_EXPORT stacktrace {
  public:
    static constexpr int max_frames = 50;

    class resolution_error : public std::runtime_error {
      public:
        using std::runtime_error::runtime_error;
    };

    struct entry {
        std::string function;
        std::string offset;
        void* address = nullptr;
    };

    // Captures the current stack, at most max_frames frames.
    stacktrace();

    // The rendered trace; resolves the entries first when needed.
    std::string dump();

    // Fills the entries from the captured frames. Throws resolution_error.
    void resolve_stack();

    // Splits one symbol line of the form "module(mangled+offset) [address]".
    // function and offset are left empty unless the line has both
    // parentheses and the name demangles.
    static void demangle_symbol(const std::string& symbol, std::string& function, std::string& offset);

    // Renders given entries; dump() uses it, tests can feed it directly.
    static std::string format_entries(const std::vector<entry>& entries);

    const std::vector<entry>& entries() const { return entries_; }
    int frame_count() const { return frame_count_; }

  private:
    void* frames_[max_frames] = {};
    int frame_count_ = 0;
    std::vector<entry> entries_;
    bool resolved_ = false;
};

} // namespace tevra

#endif
