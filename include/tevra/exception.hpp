// tevra::exception: the one exception type of the library, thrown where a
// failure cannot be returned as a status or a tevra::error.
//
// It carries a code, a stack of messages (the first given at construction),
// the raising source position and the stack captured when it was built.
//
//   TEVRA_THROW(SYS_INVALID_INPUT_PARAM, "no such key");
//   catch (const tevra::exception& e) { tevra::log(e); }
#ifndef TEVRA_EXCEPTION_HPP
#define TEVRA_EXCEPTION_HPP

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <boost/format/format_fwd.hpp>

#include <tevra/export.h>
#include <tevra/stacktrace.hpp>

namespace tevra {

class TEVRA_EXPORT exception : public std::exception {
  public:
    exception(int64_t code, const std::string& message, const std::string& file, uint32_t line,
              const std::string& function);
    // The format object must have all its arguments bound.
    exception(int64_t code, const boost::format& message, const std::string& file, uint32_t line,
              const std::string& function);

    exception(const exception&) = default;
    exception& operator=(const exception&) = default;
    ~exception() override;

    // The full diagnostic text: position, code and name, messages and the
    // captured stack. Valid until the next call or the object's end.
    const char* what() const noexcept override;
    // The short text for users: the code's name, then each message on its line.
    const char* client_display_what() const noexcept;

    int64_t code() const { return code_; }
    void code(int64_t value) { code_ = value; }
    const std::vector<std::string>& messages() const { return messages_; }
    void add_message(const std::string& message) { messages_.push_back(message); }
    uint32_t line() const { return line_; }
    const std::string& function() const { return function_; }
    const std::string& file() const { return file_; }

  private:
    int64_t code_;
    std::vector<std::string> messages_;
    uint32_t line_;
    std::string function_;
    std::string file_;
    // Resolved lazily by what(), hence mutable.
    mutable stacktrace stacktrace_;
    mutable std::string full_display_what_;
    mutable std::string client_display_what_;
};

// Logs e.what() at level 3.
TEVRA_EXPORT void log(const exception& e);

} // namespace tevra

#define TEVRA_THROW(code_, msg_) \
    throw tevra::exception((code_), (msg_), __FILE__, static_cast<uint32_t>(__LINE__), __func__)

#endif
