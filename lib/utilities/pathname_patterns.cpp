// Name patterns that leave local paths out of an operation.
#include <tevra/local_dir.h>

#include <fnmatch.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <tevra/log.h>

extern "C" {

// Copies buffer into pattern_buf with one spare byte, then stores in patterns a pointer to each
// pattern line inside that copy. Each pattern is ended by turning its newline into '\0'. A null
// buffer or a length <= 0 gives nullptr, and the result is released with freePathnamePatterns.
pathnamePatterns_t* readPathnamePatterns(const char* buffer, int length)
{
    if (!buffer || length <= 0) {
        return nullptr;
    }
    auto* list = static_cast<pathnamePatterns_t*>(std::calloc(1, sizeof(pathnamePatterns_t)));
    if (!list) {
        grixLog(LOG_NOTICE, "readPathnamePatterns: could not allocate pp struct");
        return nullptr;
    }
    const size_t size = static_cast<size_t>(length);
    list->pattern_buf = static_cast<char*>(std::malloc(size + 1));
    if (!list->pattern_buf) {
        grixLog(LOG_NOTICE, "readPathnamePatterns: could not allocate pattern buffer");
        std::free(list);
        return nullptr;
    }
    std::memcpy(list->pattern_buf, buffer, size);
    // The added newline ends the last line even when the buffer has none, so that pattern also
    // gets a terminator below. Example: "a\n#x\n\nb" (length 8) yields the patterns "a" and "b".
    list->pattern_buf[size] = '\n';
    // A pattern starts at the first character of every line that is not
    // empty and not a comment.
    int count = 0;
    bool line_start = true;
    for (size_t i = 0; i <= size; ++i) {
        const char c = list->pattern_buf[i];
        if (line_start && c != '\n' && c != '#') {
            ++count;
        }
        line_start = c == '\n';
    }
    // With no pattern lines, patterns stays null and num_patterns stays 0, so the second pass
    // stores nothing.
    if (count > 0) {
        list->patterns = static_cast<char**>(std::calloc(static_cast<size_t>(count), sizeof(char*)));
        if (!list->patterns) {
            grixLog(LOG_NOTICE, "readPathnamePatterns: could not allocate pattern array");
            std::free(list->pattern_buf);
            std::free(list);
            return nullptr;
        }
    }
    line_start = true;
    for (size_t i = 0; i <= size; ++i) {
        char& c = list->pattern_buf[i];
        // This is the same test as in the counting pass, so the stores never exceed count.
        // line_start is taken before the newline becomes '\0'.
        if (line_start && c != '\n' && c != '#') {
            list->patterns[list->num_patterns++] = &c;
        }
        line_start = c == '\n';
        if (c == '\n') {
            c = '\0';
        }
    }
    return list;
}

void freePathnamePatterns(pathnamePatterns_t* patterns)
{
    if (!patterns) {
        return;
    }
    // The pattern strings live inside pattern_buf, so only the array, the buffer and the struct
    // are freed.
    std::free(patterns->patterns);
    std::free(patterns->pattern_buf);
    std::free(patterns);
}

int matchPathname(pathnamePatterns_t* patterns, const char* name, const char* dirname)
{
    if (!patterns || !name || !dirname) {
        return 0;
    }
    for (int i = 0; i < patterns->num_patterns; ++i) {
        const char* pattern = patterns->patterns[i];
        const bool whole_path = pattern[0] == '/';
        const std::string subject = whole_path ? std::string(dirname) + "/" + name : std::string(name);
        if (fnmatch(pattern, subject.c_str(), whole_path ? FNM_PATHNAME : 0) == 0) {
            grixLog(LOG_DEBUG, "matchPathname: match name %s with pattern %s", name, pattern);
            return 1;
        }
    }
    return 0;
}

} // extern "C"
