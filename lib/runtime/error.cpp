// tevra::error: status, code, message and source position, with nesting.
#include <tevra/error.hpp>

#include <sstream>

namespace tevra {

error::error() = default;

error::error(bool status, int64_t code, std::string message, std::string file, int line, std::string function)
    : status_(status), code_(code), message_(std::move(message)), file_(std::move(file)), line_(line),
      function_(std::move(function)) {}

error::error(std::string message, std::string file, int line, std::string function, const error& previous)
    : status_(previous.status_), code_(previous.code_), message_(std::move(message)), file_(std::move(file)),
      line_(line), function_(std::move(function)), previous_(std::make_unique<error>(previous)) {}

error::error(const error& other)
    : status_(other.status_), code_(other.code_), message_(other.message_), file_(other.file_), line_(other.line_),
      function_(other.function_), previous_(other.previous_ ? std::make_unique<error>(*other.previous_) : nullptr) {}

error& error::operator=(const error& other) {
    if (this != &other) {
        error copy(other);
        *this = std::move(copy);
    }
    return *this;
}

error::error(error&&) noexcept = default;
error& error::operator=(error&&) noexcept = default;
error::~error() = default;

std::string error::result() const {
    std::ostringstream out;
    int depth = 0;
    for (const error* e = this; e != nullptr; e = e->previous_.get(), ++depth) {
        if (depth > 0) {
            out << "\n";
        }
        out << std::string(static_cast<size_t>(depth) * 4, ' ') << "[" << (depth == 0 ? "-" : "+")
            << "] " << e->function_ << ":" << e->file_ << ":" << e->line_ << " : status [" << e->code_ << "]";
        if (!e->message_.empty()) {
            out << "  message [" << e->message_ << "]";
        }
    }
    return out.str();
}

std::string error::user_result() const {
    std::string out;
    for (const error* e = this; e != nullptr; e = e->previous_.get()) {
        if (e->message_.empty()) {
            continue;
        }
        if (!out.empty()) {
            out += "\n";
        }
        out += e->message_;
    }
    return out;
}

} // namespace tevra
