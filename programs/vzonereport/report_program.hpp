// The shape shared by the small report programs: read the environment,
// connect, fill the API table, log in, make one call.
#ifndef TEVRA_PROGRAMS_REPORT_PROGRAM_HPP
#define TEVRA_PROGRAMS_REPORT_PROGRAM_HPP

#include <string>

#include <tevra/grix_env.h>
#include <tevra/rc_comm.h>

extern "C" void printReleaseInfo(const char* programName);

namespace tevra::programs {

// Address of the site holding the schemas that the reports validate against.
inline constexpr const char* schema_site = "https://schemas.tevra.example/";

// Exit codes of the programs.
inline constexpr int exit_no_environment = 1;
inline constexpr int exit_no_connection = 2;
inline constexpr int exit_call_failed = 3;
inline constexpr int exit_login_failed = 7;

// The last "/"-separated element of a program name ("vapitest" for both
// "/usr/bin/vapitest" and "vapitest"); empty when there is none.
std::string program_name_element(const char* program);

// The text of a failed call's status: the number and its name,
// "-13000 (SYS_NO_API_PRIV)".
std::string status_text(int status);

// Reads the environment, connects, fills the client API table and logs in
// unless the user is "public". Returns 0 with *conn set, or the exit code.
int open_session(grixEnv& env, rcComm_t** conn);

// Runs a report program: the API's reply is a text printed on its own.
// call_name appears in the error line ("rcZoneReport").
int run_report(int argc, const char* const* usage, int api_number, const char* call_name, const char* program);

} // namespace tevra::programs

#endif
