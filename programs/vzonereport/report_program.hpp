// The shape shared by the small report programs: read the environment,
// connect, fill the API table, log in, make one call. They take no options:
// any argument prints the usage (--version only the release).
#ifndef TEVRA_PROGRAMS_REPORT_PROGRAM_HPP
#define TEVRA_PROGRAMS_REPORT_PROGRAM_HPP

#include <string>

#include "program.hpp"

extern "C" void printReleaseInfo(const char* programName);

namespace tevra::programs {

// Address of the site holding the schemas that the reports validate against.
inline constexpr const char* schema_site = "https://schemas.tevra.example/";

// Exit codes of the programs: those of every program.
inline constexpr int exit_no_environment = tevra::program::exit_bad_input;
inline constexpr int exit_no_connection = tevra::program::exit_no_connection;
inline constexpr int exit_call_failed = tevra::program::exit_failed;
inline constexpr int exit_login_failed = tevra::program::exit_login_failed;

// The last "/"-separated element of a program name ("vapitest" for both
// "/usr/bin/vapitest" and "vapitest"); empty when there is none.
std::string program_name_element(const char* program);

// The text of a failed call's status: the number and its name,
// "-13000 (SYS_NO_API_PRIV)".
std::string status_text(int status);

// Prints the usage for any argument, else reads the environment, connects,
// fills the client API table and logs in unless the user is "public".
// Returns -1 to go on with prog.conn() set, or the exit code.
int open_session(tevra::program::program& prog);

// Runs a report program: the API's reply is a text printed on its own.
// call_name appears in the error line ("rcZoneReport").
int run_report(int argc, char** argv, const char* const* usage, int api_number, const char* call_name,
               const char* program);

} // namespace tevra::programs

#endif
