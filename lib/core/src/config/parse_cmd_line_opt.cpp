// parseCmdLineOpt: command-line options into the options record.
//
// One table gives the meaning of each short letter and one the long options;
// each entry names the flag it sets and the field, if any, that takes the
// value. getopt does the scanning.
#include <tevra/grix_args.h>

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tevra/error_codes.h>

namespace {

using flag_field = int GrixArguments::*;
using text_field = char* GrixArguments::*;
using int_field = int GrixArguments::*;
using int64_field = int64_t GrixArguments::*;

// Where an option's value goes; at most one of the three is set.
struct value_target {
    // Member pointers into GrixArguments. Which one is set decides how apply stores the value: as
    // a pointer, as an int or as an int64.
    text_field text = nullptr;
    int_field number = nullptr;
    int64_field number64 = nullptr;
};

// The flag is set whenever the letter appears. A value is taken only when the program's letter
// string marks the letter with ':'.
struct letter_option {
    char letter;
    flag_field flag;
    value_target value;
};

struct long_option {
    const char* name;
    flag_field flag;
    value_target value;
};

// Each helper sets exactly one target, so apply's if-chain picks a single store.
constexpr value_target no_value{};
constexpr value_target text(text_field f) { return {f, nullptr, nullptr}; }
constexpr value_target number(int_field f) { return {nullptr, f, nullptr}; }
constexpr value_target number64(int64_field f) { return {nullptr, nullptr, f}; }

using A = GrixArguments;

// Some flags have several spellings: 'T' and 'Z' both set reconnect, 'K' and --verify both set
// verifyChksumFlag, and 'b' and --bulk both set bulk. A letter a program lists that is absent here
// is reported as unknown during parsing.
const letter_option letter_options[] = {
    {'a', &A::all, no_value},
    {'b', &A::bulk, no_value},
    {'c', &A::create, no_value},
    {'C', &A::collectionMode, no_value},
    {'D', &A::dataType, text(&A::dataTypeName)},
    {'f', &A::force, no_value},
    {'G', &A::rescGroup, text(&A::rescGroupString)},
    {'h', &A::help, no_value},
    {'I', &A::redirectConnection, no_value},
    {'k', &A::regChksumFlag, no_value},
    {'K', &A::verifyChksumFlag, no_value},
    {'l', &A::longListing, no_value},
    {'L', &A::veryLongListing, no_value},
    {'m', &A::mount, text(&A::mountKind)},
    {'M', &A::admin, no_value},
    {'n', &A::replNum, text(&A::replicaNumber)},
    {'N', &A::count, number(&A::countValue)},
    {'p', &A::physicalPath, text(&A::physicalPathString)},
    {'Q', &A::rbudp, no_value},
    {'r', &A::recursive, no_value},
    {'R', &A::resource, text(&A::resourceString)},
    {'s', &A::sizeOnly, number64(&A::sizeBytes)},
    {'S', &A::sourceResource, text(&A::sourceResourceName)},
    {'t', &A::ticket, text(&A::ticketString)},
    {'T', &A::reconnect, no_value},
    {'u', &A::user, text(&A::userValue)},
    {'U', &A::unregister, no_value},
    {'v', &A::verbose, no_value},
    {'V', &A::veryVerbose, no_value},
    {'x', &A::extract, no_value},
    {'X', &A::restart, text(&A::restartPath)},
    {'z', &A::zone, text(&A::zoneValue)},
    {'Z', &A::reconnect, no_value},
};

// getopt_long returns long_option_base plus an entry's position here, so parse_options finds the
// entry by indexing this table directly.
const long_option long_options[] = {
    {"acl", &A::acl, text(&A::aclText)},
    {"add", &A::add, no_value},
    {"age", &A::age, number(&A::ageMinutes)},
    {"backup", &A::backupMode, no_value},
    {"bulk", &A::bulk, no_value},
    {"dryrun", &A::dryrun, no_value},
    {"empty", &A::emptyBundleOnly, no_value},
    {"exclude-from", &A::excludeFile, text(&A::excludeFileString)},
    {"help", &A::help, no_value},
    {"kv_pass", &A::passthrough, text(&A::passthroughText)},
    {"lfrestart", &A::largeFileRestart, text(&A::largeFileRestartPath)},
    {"link", &A::link, no_value},
    {"metadata", &A::metadata, text(&A::metadataText)},
    {"orphan", &A::orphanTrash, no_value},
    {"purgec", &A::purgeCache, no_value},
    {"repl", &A::regRepl, no_value},
    {"retries", &A::retry, number(&A::retryCount)},
    {"rlock", &A::rlock, no_value},
    {"verify", &A::verifyChksumFlag, no_value},
    {"version", &A::version, no_value},
    {"wlock", &A::wlock, no_value},
};

// Every value above any char letter keeps long-option codes apart from letters: "age", the third
// entry, returns 0x102.
constexpr int long_option_base = 0x100;
constexpr std::size_t long_option_count = sizeof long_options / sizeof long_options[0];

bool takes_value(const value_target& v) { return v.text || v.number || v.number64; }

// Only a whole decimal string within [min, max] is accepted: "5" passes, while "5k", "" and a null
// pointer fail.
bool parse_whole_number(const char* text, long long min, long long max, long long& out) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < min || value > max) {
        return false;
    }
    out = value;
    return true;
}

// Sets the flag and stores the value, when the option came with one.
int apply(GrixArguments& args, flag_field flag, const value_target& target, char* value, const std::string& shown,
          const char* program) {
    // The flag is set before the value is checked, so a rejected number still leaves the flag set.
    args.*flag = 1;
    if (value == nullptr) {
        return 0;
    }
    long long number_value = 0;
    // Text values are stored as pointers into argv, so they stay valid only as long as argv does.
    if (target.text) {
        args.*(target.text) = value;
    } else if (target.number) {
        if (!parse_whole_number(value, INT_MIN, INT_MAX, number_value)) {
            std::fprintf(stderr, "%s: option %s needs a whole number, not '%s'\n", program, shown.c_str(), value);
            return USER_INPUT_OPTION_ERR;
        }
        args.*(target.number) = static_cast<int>(number_value);
    } else if (target.number64) {
        if (!parse_whole_number(value, INT64_MIN, INT64_MAX, number_value)) {
            std::fprintf(stderr, "%s: option %s needs a whole number, not '%s'\n", program, shown.c_str(), value);
            return USER_INPUT_OPTION_ERR;
        }
        args.*(target.number64) = number_value;
    }
    return 0;
}

// Linear search; the first entry with the letter wins.
const letter_option* find_letter(int letter) {
    for (const letter_option& option : letter_options) {
        if (option.letter == letter) {
            return &option;
        }
    }
    return nullptr;
}

// The search starts at position 1, skipping the ':' that parse_options puts first. In ":ab:c", 'b'
// is followed by ':' and takes a value, while 'c' at the end does not.
bool letter_takes_value(const std::string& letters, int letter) {
    const std::string::size_type at = letters.find(static_cast<char>(letter), 1);
    return at != std::string::npos && at + 1 < letters.size() && letters[at + 1] == ':';
}

// The blank-separated names of a list ("age dryrun").
std::vector<std::string> names_of(const char* list) {
    // Names are split on spaces only. Runs of blanks and blanks at either end give no empty names,
    // and a null list gives none: "age  dryrun " gives age and dryrun.
    std::vector<std::string> names;
    std::string name;
    for (const char* at = list != nullptr ? list : ""; ; ++at) {
        if (*at != ' ' && *at != '\0') {
            name += *at;
            continue;
        }
        if (!name.empty()) {
            names.push_back(name);
            name.clear();
        }
        if (*at == '\0') {
            return names;
        }
    }
}

bool named_in(const std::vector<std::string>& names, const char* name) {
    for (const std::string& n : names) {
        if (n == name) {
            return true;
        }
    }
    return false;
}

// Every program prints its usage and its release.
bool always_accepted(const long_option& entry) { return entry.flag == &A::help || entry.flag == &A::version; }

// The getopt table of the long options a program accepts: all of them, or
// --help, --version and those named in accepted.
std::vector<option> getopt_long_table(bool all, const std::vector<std::string>& accepted) {
    // Each entry's return value is its position in long_options, not in this filtered table, so
    // lookups stay correct when entries are skipped.
    std::vector<option> table;
    table.reserve(long_option_count + 1);
    for (std::size_t i = 0; i < long_option_count; ++i) {
        const long_option& entry = long_options[i];
        if (!all && !always_accepted(entry) && !named_in(accepted, entry.name)) {
            continue;
        }
        table.push_back({entry.name, takes_value(entry.value) ? required_argument : no_argument, nullptr,
                         long_option_base + static_cast<int>(i)});
    }
    // getopt_long needs an all-zero entry to find the end of the table.
    table.push_back({nullptr, 0, nullptr, 0});
    return table;
}

// A name in a program's list that the parser does not know is a fault of
// the program, said at its first run.
int check_long_names(const std::vector<std::string>& accepted) {
    // Stops at the first unknown name, printing it and failing before any argument is scanned.
    for (const std::string& name : accepted) {
        bool known = false;
        for (const long_option& entry : long_options) {
            known = known || name == entry.name;
        }
        if (!known) {
            std::fprintf(stderr, "parseCmdLineOptFor: no long option --%s\n", name.c_str());
            return SYS_INVALID_INPUT_PARAM;
        }
    }
    return 0;
}

// Resets args, builds the getopt letter string, then scans argv. Each option sets its flag and
// value through apply, and the first error, which is printed with the program's name, stops the
// scan. Options applied before the error stay in args.
int parse_options(int argc, char** argv, const char* optionLetters, const std::vector<option>& longs,
                  GrixArguments* args) {
    *args = GrixArguments{};

    // A leading ':' makes getopt report a missing value apart from an unknown
    // option, and keeps its own messages off: ours name the program.
    std::string letters = ":";
    // A program's own leading ':' is dropped so it is not doubled: both "ab:" and ":ab:" become
    // ":ab:".
    letters += (optionLetters[0] == ':') ? optionLetters + 1 : optionLetters;
    // Messages name the program as its user typed it, without its directory.
    const char* program = argv[0] ? argv[0] : "";
    if (const char* slash = std::strrchr(program, '/')) {
        program = slash + 1;
    }

    // optind 0 makes glibc restart its scan from scratch.
    optind = 0;
    // opterr 0 also silences getopt's own messages.
    opterr = 0;
    int status = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, letters.c_str(), longs.data(), nullptr);
        if (c == -1) {
            break;
        }
        if (c == '?') {
            // For an unknown short option optopt holds the letter. For an unknown long option
            // glibc sets it to 0, and for a long option missing its value it is the option's code,
            // at or above the base. In both long cases the word just scanned, argv[optind - 1], is
            // printed instead.
            if (optopt != 0 && optopt < long_option_base) {
                std::fprintf(stderr, "%s: unknown option -%c\n", program, optopt);
            } else {
                std::fprintf(stderr, "%s: unknown option %s\n", program, argv[optind - 1]);
            }
            status = USER_INPUT_OPTION_ERR;
            break;
        }
        if (c == ':') {
            if (optopt != 0 && optopt < long_option_base) {
                std::fprintf(stderr, "%s: option -%c needs a value\n", program, optopt);
            } else {
                std::fprintf(stderr, "%s: option %s needs a value\n", program, argv[optind - 1]);
            }
            status = USER_INPUT_OPTION_ERR;
            break;
        }
        // Codes at or above the base can only come from the long table.
        if (c >= long_option_base) {
            const long_option& entry = long_options[c - long_option_base];
            status = apply(*args, entry.flag, entry.value, optarg, std::string("--") + entry.name, program);
        } else if (const letter_option* entry = find_letter(c)) {
            // The program's letters decide whether this letter took a value.
            char* value = letter_takes_value(letters, c) ? optarg : nullptr;
            status = apply(*args, entry->flag, entry->value, value, std::string("-") + static_cast<char>(c), program);
        } else {
            // A letter accepted by the program's string but absent from letter_options.
            std::fprintf(stderr, "%s: unknown option -%c\n", program, c);
            status = USER_INPUT_OPTION_ERR;
        }
        // apply returns a negative code only on a bad value; the scan stops there.
        if (status < 0) {
            break;
        }
    }
    return status;
}

} // namespace

// A nonzero includeLong accepts every long option, while zero passes only the terminator, so any
// long option is unknown. Null args, argv or letters, or argc below 1, return USER__NULL_INPUT_ERR
// without touching args.
extern "C" int parseCmdLineOpt(int argc, char** argv, const char* optionLetters, int includeLong,
                               GrixArguments* args) {
    if (args == nullptr || argv == nullptr || optionLetters == nullptr || argc < 1) {
        return USER__NULL_INPUT_ERR;
    }
    return parse_options(argc, argv, optionLetters,
                         includeLong ? getopt_long_table(true, {}) : std::vector<option>{{nullptr, 0, nullptr, 0}},
                         args);
}

// longOptions is a blank-separated list of accepted long names; --help and --version are accepted
// whatever it says.
extern "C" int parseCmdLineOptFor(int argc, char** argv, const char* optionLetters, const char* longOptions,
                                  GrixArguments* args) {
    if (args == nullptr || argv == nullptr || optionLetters == nullptr || argc < 1) {
        return USER__NULL_INPUT_ERR;
    }
    const std::vector<std::string> accepted = names_of(longOptions);
    // A null or empty list gives no names, leaving only --help and --version; an unknown name
    // resets args and fails.
    if (const int status = check_long_names(accepted); status < 0) {
        *args = GrixArguments{};
        return status;
    }
    return parse_options(argc, argv, optionLetters, getopt_long_table(false, accepted), args);
}
