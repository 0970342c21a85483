// grixLog and friends: level-filtered messages on standard error.
#include <tevra/log.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr int kDefaultLevel = LOG_NOTICE;
// -1 means no level was set by setGrixLogLevel.
std::atomic<int> g_level_override{-1};
std::once_flag g_level_once;
int g_level_from_env = kDefaultLevel;

// Read in base 10; an unset or empty variable, text that does not start with a number, or a value
// outside 0 to 10 gives the default. Trailing text is ignored, so "5abc" gives 5.
int level_from_environment() {
    const char* value = std::getenv("TEVRA_LOG_LEVEL");
    if (value == nullptr || *value == '\0') {
        return kDefaultLevel;
    }
    char* end = nullptr;
    long level = std::strtol(value, &end, 10);
    if (end == value || level < 0 || level > 10) {
        return kDefaultLevel;
    }
    return static_cast<int>(level);
}

// Levels at or below LOG_ERROR print as ERROR, those up to LOG_NOTICE as NOTICE, everything above
// as DEBUG.
const char* level_name(int level) {
    if (level <= LOG_ERROR) return "ERROR";
    if (level <= LOG_NOTICE) return "NOTICE";
    return "DEBUG";
}

// Whether text ends in suffix.
bool ends_with(const char* text, const char* suffix) {
    // An empty suffix always matches.
    const size_t text_len = std::strlen(text);
    const size_t suffix_len = std::strlen(suffix);
    return text_len >= suffix_len && std::strcmp(text + text_len - suffix_len, suffix) == 0;
}

// The level is checked before formatting, so suppressed messages cost no formatting. Text longer
// than the buffer is cut at 8191 characters by vsnprintf.
void vlog(int level, const char* code_text, const char* format, va_list args) {
    if (level > getGrixLogLevel()) {
        return;
    }
    char buffer[8192];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    // Many messages end in their own " status = N" already: once is enough.
    if (ends_with(buffer, code_text)) {
        code_text = "";
    }
    std::fprintf(stderr, "%s: %s%s\n", level_name(level), buffer, code_text);
}

} // namespace

// A set override wins over the environment. The environment variable is read once per process, on
// the first call without an override; later changes to it are not seen.
extern "C" int getGrixLogLevel(void) {
    int forced = g_level_override.load(std::memory_order_relaxed);
    if (forced >= 0) {
        return forced;
    }
    std::call_once(g_level_once, [] { g_level_from_env = level_from_environment(); });
    return g_level_from_env;
}

// Any negative level removes the override, and the level then comes from the environment again.
extern "C" void setGrixLogLevel(int level) { g_level_override.store(level, std::memory_order_relaxed); }

extern "C" void grixLog(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog(level, "", format, args);
    va_end(args);
}

// The code is added after the message as " status = N", unless the message already ends in that
// same text.
extern "C" void grixLogError(int level, int64_t code, const char* format, ...) {
    char code_text[64];
    std::snprintf(code_text, sizeof code_text, " status = %lld", static_cast<long long>(code));
    va_list args;
    va_start(args, format);
    vlog(level, code_text, format, args);
    va_end(args);
}

namespace tevra {

void log(int level, const std::string& text) { grixLog(level, "%s", text.c_str()); }
void log(int level, const char* text) { grixLog(level, "%s", text ? text : ""); }
// Results that are ok are logged at LOG_NOTICE, all others at LOG_ERROR.
void log(const error& result) { grixLog(result.ok() ? LOG_NOTICE : LOG_ERROR, "%s", result.result().c_str()); }

} // namespace tevra
