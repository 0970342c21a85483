// What every command program shares.
#include "program.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <tevra/api_table.hpp>
#include <tevra/connection.h>
#include <tevra/environment_properties.hpp>
#include <tevra/error_codes.h>
#include <tevra/error_stack.h>
#include <tevra/exception.hpp>
#include <tevra/failure_report.h>
#include <tevra/log.h>

#include "failure_lines.hpp"

// Prints the release lines: after the usage text for -h and alone for --version. It is declared
// with C linkage, so its definition must have C linkage too.
extern "C" void printReleaseInfo(const char* programName);

namespace tevra::program {

namespace {

// The library's log is for -v and for users who chose a log level; a plain
// run shows only the programs' own lines.
void quiet_the_log_unless_asked(const grixArguments_t& options, const grixEnv& env)
{
    const char* level = std::getenv("TEVRA_LOG_LEVEL");
    // A non-empty TEVRA_LOG_LEVEL counts as the user's choice, and an empty one counts as unset.
    // So does a positive log level from the environment file. Before the file is read,
    // env.grixLogLevel is still zero, so only the variable and -v or -V count.
    const bool chosen = (level && *level) || env.grixLogLevel > 0;
    if (!chosen && !options.verbose && !options.veryVerbose) {
        // Sets the level beneath LOG_ERROR itself. This happens only when nothing asked for more,
        // so a level the user chose is never overridden.
        setGrixLogLevel(LOG_ERROR - 1);
    }
}

// Lets print_error_stack show the stack at a debug log level even without -v.
bool debugging() { return getGrixLogLevel() >= LOG_DEBUG; }

// The first line of an exception's text: a failure line is one line.
std::string first_line(const char* text)
{
    // A null text becomes empty, so the find below never sees a null pointer.
    const std::string whole = text ? text : "";
    // find returns npos when there is no newline, and substr then keeps the whole text. For
    // example, "a\nb" gives "a" and "ab" stays "ab".
    return whole.substr(0, whole.find('\n'));
}

} // namespace

program::program(const description& what, int argc, char** argv) : what_(what), argc_(argc), argv_(argv)
{
    // With SIGPIPE ignored, writing to a closed pipe fails with EPIPE instead of ending the
    // process. flush_standard_output can then see that, and finish can report it as a failure line
    // and exit code.
    std::signal(SIGPIPE, SIG_IGN);
    print_reported_failures(what_.name);
}

program::~program()
{
    // end_run and the failed login in connect null conn_ after disconnecting, so the destructor
    // disconnects only a connection that is still open.
    if (conn_) {
        rcDisconnect(conn_);
    }
}

int flush_standard_output()
{
    // errno is cleared so that a nonzero value afterwards belongs to this flush.
    errno = 0;
    // ferror also catches an error left by an earlier write, even when fflush itself returns 0.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) {
        return 0;
    }
    // The result is always below UNIX_FILE_WRITE_ERR. When errno stayed 0, EIO is used, so the
    // code still names a system error. With EPIPE, for example, it is UNIX_FILE_WRITE_ERR - EPIPE.
    return UNIX_FILE_WRITE_ERR - (errno != 0 ? errno : EIO);
}

int exit_code_of(int status)
{
    // Only negative statuses are failures, so a utility returning a positive count still exits 0.
    if (status >= 0) {
        return exit_ok;
    }
    // A run its options do not allow (a directory without -r, --retries
    // without a restart file) is a bad option, whichever layer saw it.
    return status == USER_INPUT_OPTION_ERR ? exit_bad_input : exit_failed;
}

int program::start()
{
    // Fills options_ from the description's letters and long options. A negative status is a
    // refused option: only the hint line is printed here, and the exit code is 1.
    const int status = parseCmdLineOptFor(argc_, argv_, what_.option_letters, what_.long_options, &options_);
    if (status < 0) {
        std::fprintf(stderr, "Try '%s -h' for more information.\n", what_.name);
        return exit_bad_input;
    }
    // optind is the POSIX index of the first argument after the options. Callers compare it with
    // argc to find operands.
    first_operand_ = optind;
    if (options_.help) {
        // The usage array must end in a null pointer, because that is the only thing that stops
        // this loop.
        for (const char* const* line = what_.usage; *line; ++line) {
            std::printf("%s\n", *line);
        }
        printReleaseInfo(what_.name);
        return exit_ok;
    }
    if (options_.version) {
        printReleaseInfo(what_.name);
        return exit_ok;
    }
    // Returning -1 means "go on". Every caller treats a value of 0 or more as the exit code.
    return -1;
}

int program::usage_error(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\nTry '%s -h' for more information.\n", what_.name, message.c_str(), what_.name);
    return exit_bad_input;
}

// The text is the same as in usage_error, but the exit code is 2, which the programs' usage texts
// list as "no operand".
int program::no_operand(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\nTry '%s -h' for more information.\n", what_.name, message.c_str(), what_.name);
    return exit_no_connection;
}

void program::quiet_log_unless_asked() const { quiet_the_log_unless_asked(options_, env_); }

int program::read_environment()
{
    // Quiet before the first read: the problems of the file are this
    // program's one line, not the library's log. The file's own log level
    // applies from the read on.
    quiet_log_unless_asked();
    // Fills env_. Its grixEnvFile, grixHost and grixUserName are checked below to tell a first run
    // apart.
    const int status = getGrixEnv(&env_);
    // This runs again after the read. A positive grixLogLevel from the file now counts as a choice
    // and is left alone; otherwise the quiet level is set once more.
    quiet_log_unless_asked();
    if (status < 0) {
        // When environment_properties names a broken file, the failure line names that file. A
        // SYS_INVALID_INPUT_PARAM status also adds the hint about vinit.
        const std::string broken = tevra::environment_properties::instance().broken_file();
        if (!broken.empty()) {
            // vinit refuses to overwrite what it cannot read: the user
            // mends the file or moves it away first.
            fail(status, "cannot use the environment file", broken,
                 status == SYS_INVALID_INPUT_PARAM ? "it is not a JSON object of settings; correct it, or remove it "
                                                     "and run 'vinit'"
                                                   : nullptr);
        }
        else {
            // Otherwise the line names the environment file when one was found, and has an empty
            // subject when none was.
            fail(status, "cannot read the environment", env_.grixEnvFile[0] ? env_.grixEnvFile : "");
        }
        return exit_bad_input;
    }
    // The read succeeded, but no file was found and the host or user is missing: this is treated
    // as a first run, not as a read failure.
    if (env_.grixEnvFile[0] == '\0' && (env_.grixHost[0] == '\0' || env_.grixUserName[0] == '\0')) {
        std::string env_file;
        std::string session_file;
        // The paths are computed only to tell the user where the file is expected.
        get_json_environment_file(env_file, session_file);
        std::fprintf(stderr, "%s: no environment file at %s: run 'vinit' first to set up the connection\n",
                     what_.name, env_file.c_str());
        return exit_bad_input;
    }
    return -1;
}

int program::connect()
{
    // Zeroed so that error.status is 0, not garbage, when rcConnect leaves it unset.
    rErrMsg_t error{};
    conn_ = rcConnect(env_.grixHost, env_.grixPort, env_.grixUserName, env_.grixZone, 0, &error);
    if (!conn_) {
        // A status that is not negative becomes SYS_CONNECT_ERR, so the failure line always
        // carries a negative code.
        const int status = error.status < 0 ? error.status : SYS_CONNECT_ERR;
        fail(status, "cannot connect to", std::string(env_.grixHost) + ":" + std::to_string(env_.grixPort));
        return exit_no_connection;
    }
    init_client_api_table();
    // The user named exactly "public" connects without logging in and goes on.
    if (std::strcmp(env_.grixUserName, "public") == 0) {
        return -1; // the anonymous user does not log in
    }
    const int status = clientLogin(conn_, nullptr, nullptr);
    if (status != 0) {
        // A positive login status is mapped to CAT_INVALID_AUTHENTICATION, so the line shows a
        // negative code.
        fail(status < 0 ? status : CAT_INVALID_AUTHENTICATION, "cannot log in as",
             std::string(env_.grixUserName) + "#" + env_.grixZone);
        // This must come before rcDisconnect, because the stack is read through conn_->rError.
        print_error_stack();
        rcDisconnect(conn_);
        // Nulled so that end_run and the destructor do not disconnect the same connection again.
        conn_ = nullptr;
        return exit_login_failed;
    }
    return -1;
}

void program::fail(int status, const std::string& what, const std::string& subject, const char* why)
{
    print_failure(what_.name, status, what, subject, why);
}

int program::finish(int status, const std::string& what_failed)
{
    // Output that never reached its file (a full disk, a closed pipe) is a
    // failure of a run that went well otherwise.
    bool reported = grixFailureCount() > 0;
    // A failed flush replaces the status only when the run otherwise went well. A failed run keeps
    // its own status, and so its own exit code.
    if (const int written = flush_standard_output(); written < 0 && status >= 0) {
        fail(written, "cannot write", "standard output");
        status = written;
        reported = true;
    }
    // The generic line, with an empty subject, appears only when no failure line has been counted
    // yet. This avoids printing two lines for one failure.
    if (status < 0 && !reported) {
        fail(status, what_failed, "");
    }
    return end_run(status);
}

int program::finish_after(const std::function<int()>& utility, const std::string& what_failed)
{
    try {
        // finish runs inside the try as well, so anything it throws ends the run the same way.
        return finish(utility(), what_failed);
    }
    catch (const tevra::exception& e) {
        // The code is kept only within (INT32_MIN, 0), so the cast to int fits and the status is a
        // failure. A zero or positive code becomes SYS_NOT_ALLOWED.
        const int code = e.code() < 0 && e.code() > INT32_MIN ? static_cast<int>(e.code()) : SYS_NOT_ALLOWED;
        const std::vector<std::string>& messages = e.messages();
        // The temporary string from first_line lives until the end of this full expression, so its
        // c_str stays valid for the whole call to fail.
        fail(code, what_failed, "", messages.empty() ? nullptr : first_line(messages.front().c_str()).c_str());
    }
    catch (const std::exception& e) {
        // A standard exception carries no status, so its line is printed directly instead of
        // through fail.
        std::fprintf(stderr, "%s: %s: stopped by an unexpected error: %s\n", what_.name, what_failed.c_str(),
                     first_line(e.what()).c_str());
    }
    catch (...) {
        std::fprintf(stderr, "%s: %s: stopped by an unexpected error\n", what_.name, what_failed.c_str());
    }
    // Every caught exception ends with the same negative status. The exit code then comes from
    // exit_code_of like any other failure.
    return end_run(SYS_NOT_ALLOWED);
}

int program::end_run(int status)
{
    if (status < 0) {
        // Only for a failed run; print_error_stack still needs -v, -V or a debug level. It runs
        // before the disconnect, which would take the stack with it.
        print_error_stack();
    }
    if (conn_) {
        rcDisconnect(conn_);
        conn_ = nullptr;
    }
    return exit_code_of(status);
}

int program::refuse_missing_local_sources(const grixPathInp_t& paths)
{
    // Only the first missing source is reported, with exit code 1. Sources that are not local, or
    // whose state is known, pass.
    for (int i = 0; i < paths.srcCount; ++i) {
        const grixPath_t& source = paths.srcPath[i];
        if (source.objType == OBJ_LOCAL_UNKNOWN && source.objStatus == STATE_MISSING) {
            fail(USER_INPUT_PATH_ERR, "cannot use", source.inPath, "no such file or directory");
            return exit_bad_input;
        }
    }
    return -1;
}

void program::print_error_stack() const
{
    // Returns silently without a connection, without a stack, or without -v, -V or a debug log
    // level.
    if (!conn_ || !conn_->rError || !(options_.verbose || options_.veryVerbose || debugging())) {
        return;
    }
    const rError_t& stack = *conn_->rError;
    for (int i = 0; i < stack.len; ++i) {
        // Null entries are skipped, so a stack with holes still prints the rest.
        if (stack.errMsg && stack.errMsg[i]) {
            // The precision caps each message at ERR_MSG_LEN - 1 characters, so reading stops
            // within the message buffer.
            std::fprintf(stderr, "  [%d] %.*s\n", stack.errMsg[i]->status, ERR_MSG_LEN - 1, stack.errMsg[i]->msg);
        }
    }
}

int run_path_program(const path_program& p, int argc, char** argv)
{
    program prog(p.what, argc, argv);
    if (const int code = prog.start(); code >= 0) {
        return code;
    }
    // With no operand after the options and no ALLOW_NO_SRC_FLAG, the program ends with code 2 and
    // its missing_operand message. For example, "vcp -r" prints "vcp: nothing to copy given".
    if (prog.first_operand() >= argc && !(p.path_flag & ALLOW_NO_SRC_FLAG)) {
        return prog.no_operand(p.missing_operand);
    }
    // The optional check runs before the environment is read, so a bad operand list is refused
    // even when no environment file exists.
    if (p.check_operands) {
        if (const int code = p.check_operands(prog); code >= 0) {
            return code;
        }
    }
    if (const int code = prog.read_environment(); code >= 0) {
        return code;
    }
    // Zeroed so that destPath is null and srcCount is 0 wherever the parser stopped early. Every
    // return from here on calls clearGrixPathInp.
    grixPathInp_t paths{};
    const int parsed = parseCmdLinePath(argc, argv, prog.first_operand(), &prog.env(), p.source_type,
                                        p.destination_type, p.path_flag, &paths);
    if (parsed < 0) {
        // Only when nothing has printed a failure line yet, so one line per failure holds.
        if (grixFailureCount() == 0) {
            // Sources are parsed first, the destination last: the last one
            // parsed is the one at fault.
            const char* at_fault = paths.destPath ? paths.destPath->inPath
                                   : paths.srcCount > 0 ? paths.srcPath[paths.srcCount - 1].inPath
                                                        : "";
            prog.fail(parsed, "cannot use the path", at_fault);
        }
        clearGrixPathInp(&paths);
        return exit_bad_input;
    }
    // Missing local sources are refused before connecting, so a mistyped local path never opens a
    // connection.
    if (p.sources_on_this_machine) {
        if (const int code = prog.refuse_missing_local_sources(paths); code >= 0) {
            clearGrixPathInp(&paths);
            return code;
        }
    }
    if (const int code = prog.connect(); code >= 0) {
        clearGrixPathInp(&paths);
        return code;
    }
    // Progress is set up only after a successful login, so a failed start draws nothing.
    prog.show_progress();
    const int code = prog.finish_after([&] { return p.run(prog, paths); }, p.what_failed);
    // The paths are cleared after finish_after, which has already disconnected and produced the
    // exit code.
    clearGrixPathInp(&paths);
    return code;
}

} // namespace tevra::program
