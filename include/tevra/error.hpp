// tevra::error: the result value of the C++ code.
//
// A result is a status (true for success), a 64-bit code, a message and the
// source position that made it. A pass-through result wraps a previous one:
// it takes over its status and code and keeps it nested, so result() shows the
// whole chain from the outermost place to the original failure.
#ifndef TEVRA_ERROR_HPP
#define TEVRA_ERROR_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <tevra/export.h>

namespace tevra {

class TEVRA_EXPORT error {
  public:
    // A success that carries nothing.
    error();
    // file and function are kept as pointers: they must outlive the result,
    // as __FILE__ and __func__ do. A result with an empty message and no
    // nested result costs no heap allocation, so success is free.
    error(bool status, int64_t code, std::string message, const char* file, int line, const char* function);
    // The same with file and function copied.
    error(bool status, int64_t code, std::string message, std::string file, int line, std::string function);
    // Pass-through: status and code come from previous, which is nested.
    error(std::string message, const char* file, int line, const char* function, const error& previous);
    error(std::string message, std::string file, int line, std::string function, const error& previous);

    error(const error&);
    error& operator=(const error&);
    error(error&&) noexcept;
    error& operator=(error&&) noexcept;
    ~error();

    bool ok() const { return status_; }
    bool status() const { return status_; }
    int64_t code() const { return code_; }
    void code(int64_t c) { code_ = c; }
    // Empty when the result has no message.
    const std::string& message() const;
    const char* file() const;
    int line() const { return line_; }
    const char* function() const;
    const error* previous() const;

    // The full text of this result and every nested one, outermost first.
    std::string result() const;
    // The message of this result and every nested one, joined by newlines.
    std::string user_result() const;

  private:
    // What only some results have: a message, copied texts, a nested result.
    struct detail;
    detail& details();

    bool status_ = true;
    int line_ = 0;
    int64_t code_ = 0;
    const char* file_ = ""; // null: the copy in detail_
    const char* function_ = "";
    std::unique_ptr<detail> detail_;
};

// Throws tevra::exception built from result when it is a failure; extra
// messages, when given, are added to the exception's message stack.
TEVRA_EXPORT void assert_pass(const error& result);
TEVRA_EXPORT void assert_pass(const error& result, const std::string& message);

} // namespace tevra

#define TEVRA_ERROR(code_, msg_) tevra::error(false, (code_), (msg_), __FILE__, __LINE__, __func__)
#define TEVRA_SUCCESS() tevra::error(true, 0, "", __FILE__, __LINE__, __func__)
#define TEVRA_CODE(value_) tevra::error(true, (value_), "", __FILE__, __LINE__, __func__)
#define TEVRA_PASS(prev_) tevra::error("", __FILE__, __LINE__, __func__, (prev_))
#define TEVRA_PASSMSG(msg_, prev_) tevra::error((msg_), __FILE__, __LINE__, __func__, (prev_))

#endif
