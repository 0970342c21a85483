// What every command program shares: its options with -h, --help and
// --version, the environment with a hint at vinit on a first run, the
// connection and login, one line per failure on standard error, the error
// stack under -v, the exit codes, and the progress display.
//
//     tevra::program::program prog(vput_description, argc, argv);
//     if (const int code = prog.start(); code >= 0) return code;
//     ... parse the operands, prog.connect(), run a utility ...
//     return prog.finish_after([&] { return putUtil(...); }, "upload failed");
//
// Failure lines read "PROG: what SUBJECT: NAME (CODE): why", naming the local
// path with the system's error text when a local file is at fault and the
// object or collection otherwise. Without -v (or a log level of the user's
// own) the library's log stays quiet, so that those lines are all a user
// reads.
#ifndef TEVRA_PROGRAMS_SUPPORT_PROGRAM_HPP
#define TEVRA_PROGRAMS_SUPPORT_PROGRAM_HPP

#include <functional>
#include <string>

#include <tevra/grix_args.h>
#include <tevra/grix_env.h>
#include <tevra/grix_path.h>
#include <tevra/rc_comm.h>

namespace tevra::program {

// Exit codes of every program.
inline constexpr int exit_ok = 0;
inline constexpr int exit_bad_input = 1;      // bad option, environment or path
inline constexpr int exit_no_connection = 2;  // no operand, or no connection
inline constexpr int exit_failed = 3;         // the utility failed
inline constexpr int exit_login_failed = 7;

// The exit code of a run that ended with status.
int exit_code_of(int status);

// Flushes standard output: 0, or UNIX_FILE_WRITE_ERR - errno when what the
// program printed did not reach it (now or earlier).
int flush_standard_output();

// A program's options are its letters and the long options it names; any
// other option is refused before anything happens.
struct description {
    const char* name;           // "vput"
    const char* option_letters; // parseCmdLineOpt's letters, "hfkKbrvVTQN:R:D:X:"
    const char* const* usage;   // the usage text, one line each, ending in a null pointer
    // The long options besides --help and --version, blank-separated
    // ("lfrestart retries wlock"); null for none.
    const char* long_options = nullptr;
};

class program {
  public:
    program(const description& what, int argc, char** argv);
    ~program();
    program(const program&) = delete;
    program& operator=(const program&) = delete;

    // Parses the options and handles -h, --help and --version. Returns the
    // exit code when the program is done (help, version, a bad option), or
    // -1 to go on.
    int start();
    // Reads the environment; a first run without an environment file is
    // told to run vinit. -1 to go on, else the exit code.
    int read_environment();
    // Keeps the library's log to the program's own lines unless -v or a log
    // level of the user's asks for more (read_environment does it too).
    void quiet_log_unless_asked() const;
    // Connects and logs in. -1 to go on, else the exit code.
    int connect();
    // "Try 'PROG -h' for more information." after a message of the caller's;
    // returns exit_bad_input.
    int usage_error(const std::string& message);
    // The same for a missing operand; returns exit_no_connection.
    int no_operand(const std::string& message);

    // Prints one failure line of the program's own.
    void fail(int status, const std::string& what, const std::string& subject, const char* why = nullptr);

    // Ends the run: for a negative status, a line saying what failed unless
    // a line was printed already, and the error stack under -v; disconnects;
    // returns exit_code_of(status).
    int finish(int status, const std::string& what_failed);
    // Runs the utility, then finishes with its status. Whatever the utility
    // throws ends the run the same way, as one failure line and
    // exit_failed: no program ends on an uncaught exception.
    int finish_after(const std::function<int()>& utility, const std::string& what_failed);

    // A local source that is not there is a bad path like any other: said
    // before connecting. -1 to go on, else the exit code.
    int refuse_missing_local_sources(const grixPathInp_t& paths);

    // The connection's error stack, under -v or a debug log level.
    void print_error_stack() const;

    // Shows progress as progress_for decides.
    void show_progress();

    grixArguments_t& options() { return options_; }
    grixEnv& env() { return env_; }
    rcComm_t*& conn() { return conn_; }
    int first_operand() const { return first_operand_; }
    int argc() const { return argc_; }
    char** argv() const { return argv_; }
    const char* name() const { return what_.name; }
    const char* const* usage() const { return what_.usage; }

  private:
    // Prints the error stack of a failed run and disconnects; the exit code.
    int end_run(int status);

    description what_;
    int argc_;
    char** argv_;
    int first_operand_ = 0;
    grixArguments_t options_{};
    grixEnv env_{};
    rcComm_t* conn_ = nullptr;
};

// Takes a progress line off the terminal before other output.
void clear_progress_line();

enum class progress_kind {
    none,
    terminal_line, // one line on standard error, rewritten in place
    plain_lines,   // the utilities' progress report on standard output
};

// What a run shows of its progress: the line whenever standard error is a
// terminal (without -v and -V, whose lines say as much), plain lines under
// -V in a pipe or a log, else nothing.
progress_kind progress_for(bool stderr_is_terminal, const grixArguments_t& options);

// The shape of the programs that take paths: options, environment, the
// operands parsed as paths of the given kinds, connection and login, one
// utility run, the end.
struct path_program {
    description what;
    int source_type;             // the kind of source parseCmdLinePath is given
    int destination_type;        // OBJ_NO_INPUT when the program takes no destination
    int path_flag;               // ALLOW_NO_SRC_FLAG when no operand means "."
    const char* missing_operand; // the message when no operand is given
    const char* what_failed;     // "upload failed"
    int (*run)(program& prog, grixPathInp_t& paths);
    // Checks the operands before anything else happens: -1 to go on, else
    // the exit code (null: every operand list the parser takes is fine).
    int (*check_operands)(program& prog) = nullptr;
    // Whether a local source must exist on this machine before connecting;
    // false where sources are paths on the server's storage (vreg, vmcoll).
    bool sources_on_this_machine = true;
};

// Runs a path program; returns its exit code.
int run_path_program(const path_program& p, int argc, char** argv);

} // namespace tevra::program

#endif
