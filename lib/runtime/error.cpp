// tevra::error: status, code, message and source position, with nesting.
#include <tevra/error.hpp>

#include <sstream>

namespace tevra {

// Holds the parts that need the heap. An error with no message, no owned names and no previous
// error never allocates one.
struct error::detail {
    std::string message;
    std::string file;     // used when file_ is null
    std::string function; // used when function_ is null
    std::unique_ptr<error> previous;
};

error::error() = default;

// Creates the detail on first use, so every writer of these parts goes through here.
error::detail& error::details() {
    if (!detail_) {
        detail_ = std::make_unique<detail>();
    }
    return *detail_;
}

// file and function are stored as pointers, not copied, so their texts must outlive the error; a
// null pointer becomes "". An empty message allocates nothing.
error::error(bool status, int64_t code, std::string message, const char* file, int line, const char* function)
    : status_(status), line_(line), code_(code), file_(file ? file : ""), function_(function ? function : "") {
    if (!message.empty()) {
        details().message = std::move(message);
    }
}

// With file_ and function_ null, file() and function() read the owned copies in the detail, which
// this form always allocates.
error::error(bool status, int64_t code, std::string message, std::string file, int line, std::string function)
    : status_(status), line_(line), code_(code), file_(nullptr), function_(nullptr) {
    detail& d = details();
    d.message = std::move(message);
    d.file = std::move(file);
    d.function = std::move(function);
}

// The wrapper takes status and code from previous, so the outer error reports the inner failure,
// and it keeps a deep copy of previous as the next link of its chain.
error::error(std::string message, const char* file, int line, const char* function, const error& previous)
    : error(previous.status_, previous.code_, std::move(message), file, line, function) {
    details().previous = std::make_unique<error>(previous);
}

error::error(std::string message, std::string file, int line, std::string function, const error& previous)
    : error(previous.status_, previous.code_, std::move(message), std::move(file), line, std::move(function)) {
    details().previous = std::make_unique<error>(previous);
}

// Copies deeply: the whole previous chain is duplicated, while file_ and function_ still point at
// the same texts.
error::error(const error& other)
    : status_(other.status_), line_(other.line_), code_(other.code_), file_(other.file_),
      function_(other.function_) {
    if (other.detail_) {
        detail& d = details();
        d.message = other.detail_->message;
        d.file = other.detail_->file;
        d.function = other.detail_->function;
        if (other.detail_->previous) {
            d.previous = std::make_unique<error>(*other.detail_->previous);
        }
    }
}

error& error::operator=(const error& other) {
    if (this != &other) {
        // Because the copy is built first, *this is left unchanged if copying throws.
        error copy(other);
        *this = std::move(copy);
    }
    return *this;
}

error::error(error&&) noexcept = default;
error& error::operator=(error&&) noexcept = default;
error::~error() = default;

const std::string& error::message() const {
    // Gives message() a reference to return when no detail exists.
    static const std::string none;
    return detail_ ? detail_->message : none;
}

const char* error::file() const {
    return file_ ? file_ : detail_ ? detail_->file.c_str() : "";
}

const char* error::function() const {
    return function_ ? function_ : detail_ ? detail_->function.c_str() : "";
}

const error* error::previous() const {
    return detail_ ? detail_->previous.get() : nullptr;
}

// Walks the chain outermost first; each level is indented four more spaces and marked "+", and the
// first is marked "-". Example: two levels give "[-] f:a.cpp:10 : status [-5]" and then "    [+]
// g:b.cpp:3 : status [-5]", each followed by its message when that is non-empty.
std::string error::result() const {
    std::ostringstream out;
    int depth = 0;
    for (const error* e = this; e != nullptr; e = e->previous(), ++depth) {
        if (depth > 0) {
            out << "\n";
        }
        out << std::string(static_cast<size_t>(depth) * 4, ' ') << "[" << (depth == 0 ? "-" : "+")
            << "] " << e->function() << ":" << e->file() << ":" << e->line_ << " : status [" << e->code_ << "]";
        if (!e->message().empty()) {
            out << "  message [" << e->message() << "]";
        }
    }
    return out.str();
}

// Joins only the messages, outermost first, one per line, and skips levels that have no message.
std::string error::user_result() const {
    std::string out;
    for (const error* e = this; e != nullptr; e = e->previous()) {
        if (e->message().empty()) {
            continue;
        }
        if (!out.empty()) {
            out += "\n";
        }
        out += e->message();
    }
    return out;
}

} // namespace tevra
