// Capture with backtrace(), resolution with backtrace_symbols() and the
// C++ ABI demangler.
#include <tevra/stacktrace.hpp>

#include <cxxabi.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace tevra {

// Only raw return addresses are captured here, at most max_frames. Symbols are resolved later, by
// dump.
stacktrace::stacktrace() { frame_count_ = ::backtrace(frames_, max_frames); }

// Parses lines of the form "module(name+offset) [address]". Example: "lib(sym+0x10)" gives name
// "sym" and offset "0x10". Both outputs stay empty if the parentheses are missing, the name is
// empty or demangling fails.
void stacktrace::demangle_symbol(const std::string& symbol, std::string& function, std::string& offset) {
    function.clear();
    offset.clear();

    const size_t open = symbol.find('(');
    if (open == std::string::npos) {
        return;
    }
    const size_t close = symbol.find(')', open);
    if (close == std::string::npos) {
        return;
    }
    const size_t plus = symbol.find('+', open);
    std::string name;
    std::string offset_text;
    if (plus != std::string::npos && plus < close) {
        name = symbol.substr(open + 1, plus - open - 1);
        offset_text = symbol.substr(plus + 1, close - plus - 1);
    } else {
        name = symbol.substr(open + 1, close - open - 1);
    }
    if (name.empty()) {
        return;
    }

    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, so the deleter is free.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                     std::free);
    if (status != 0 || !demangled) {
        return;
    }
    function = demangled.get();
    if (!offset_text.empty()) {
        offset = offset_text;
    }
}

void stacktrace::resolve_stack() {
    if (frame_count_ <= 0) {
        throw resolution_error("Stack trace is empty");
    }
    // backtrace_symbols returns one malloc'd block holding all the strings, released here by a
    // single free.
    std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames_, frame_count_), std::free);
    if (!symbols) {
        throw resolution_error("Cannot generate stack symbols");
    }
    // Entries are built in a local vector and assigned only after every frame succeeds. A throw
    // leaves entries_ and resolved_ unchanged.
    std::vector<entry> resolved;
    resolved.reserve(static_cast<size_t>(frame_count_));
    for (int i = 0; i < frame_count_; ++i) {
        const char* line = symbols.get()[i];
        if (line == nullptr) {
            throw resolution_error("Corrupt stack trace. Symbol is NULL.");
        }
        entry e;
        demangle_symbol(line, e.function, e.offset);
        e.address = frames_[i];
        resolved.push_back(std::move(e));
    }
    entries_ = std::move(resolved);
    resolved_ = true;
}

std::string stacktrace::format_entries(const std::vector<entry>& entries) {
    // The longest offset sets the padding, so the Address column lines up.
    size_t widest = 0;
    for (const entry& e : entries) {
        widest = std::max(widest, e.offset.size());
    }
    std::ostringstream out;
    out << "\nDumping stack trace\n";
    int index = 0;
    for (const entry& e : entries) {
        out << "<" << index++ << ">\tOffset: " << e.offset << std::string(widest - e.offset.size(), ' ')
            << "\tAddress: " << std::hex << reinterpret_cast<uintptr_t>(e.address) << std::dec << "\t"
            << e.function << "\n";
    }
    out << "\n";
    return out.str();
}

// Resolution runs once and is then cached, so later dumps only format.
std::string stacktrace::dump() {
    if (!resolved_) {
        resolve_stack();
    }
    return format_entries(entries_);
}

} // namespace tevra
