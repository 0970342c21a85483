// tevra::exception rendering, assert_pass and the exception log helper.
#include <tevra/exception.hpp>

#include <boost/format.hpp>

#include <sstream>

#include <tevra/error.hpp>
#include <tevra/error_name.h>
#include <tevra/log.h>

namespace tevra {

// The message list starts with this one message; further text is appended to it later, as
// assert_pass does with add_message.
exception::exception(int64_t code, const std::string& message, const std::string& file, uint32_t line,
                     const std::string& function)
    : code_(code), messages_{message}, line_(line), function_(function), file_(file) {}

// The format is rendered with str() before delegating, so only plain text is stored.
exception::exception(int64_t code, const boost::format& message, const std::string& file, uint32_t line,
                     const std::string& function)
    : exception(code, message.str(), file, line, function) {}

exception::~exception() = default;

// The text is rebuilt on every call into the mutable member full_display_what_, so the returned
// pointer stays valid only until the next what() call on this object or its destruction. Any
// exception while building the text yields the fixed literal instead.
const char* exception::what() const noexcept {
    try {
        std::ostringstream out;
        out << "Tevra Exception:"
            << "\n    file: " << file_ << "\n    function: " << function_ << "\n    line: " << line_
            << "\n    code: " << code_ << " (" << grixErrorName(code_, nullptr) << ")"
            << "\n    message:"
            << "\n";
        for (const std::string& message : messages_) {
            out << "        " << message << "\n";
        }
        out << "stack trace:"
            << "\n"
            << "--------------"
            << "\n";
        try {
            out << stacktrace_.dump();
        } catch (const stacktrace::resolution_error& failure) {
            // what() must not throw: show why there is no trace instead.
            out << failure.what() << "\n";
        }
        out << "\n";
        full_display_what_ = out.str();
    } catch (...) {
        return "Tevra Exception: cannot render the exception text";
    }
    return full_display_what_.c_str();
}

// Gives only the code's name and the messages, with no file, line or trace. For example, two
// messages "a" and "b" give "NAME: a\nb\n", where NAME is what grixErrorName returns.
const char* exception::client_display_what() const noexcept {
    try {
        std::string text = grixErrorName(code_, nullptr);
        text += ": ";
        for (const std::string& message : messages_) {
            text += message;
            text += "\n";
        }
        client_display_what_ = std::move(text);
    } catch (...) {
        return "Tevra Exception: cannot render the exception text";
    }
    return client_display_what_.c_str();
}

// Logs the full what() text at LOG_ERROR, location and stack trace included.
void log(const exception& e) { log(LOG_ERROR, e.what()); }

// The thrown exception carries the file, line and function recorded in the error, not those of
// this call.
void assert_pass(const error& result) {
    if (!result.ok()) {
        throw exception(result.code(), result.result(), result.file(), static_cast<uint32_t>(result.line()),
                        result.function());
    }
}

// The error's own text comes first and message is appended after it, so what() lists both, in that
// order.
void assert_pass(const error& result, const std::string& message) {
    if (!result.ok()) {
        exception failure(result.code(), result.result(), result.file(), static_cast<uint32_t>(result.line()),
                          result.function());
        failure.add_message(message);
        throw failure;
    }
}

} // namespace tevra
