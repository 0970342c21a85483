// The one-line failure messages of the programs.
#ifndef TEVRA_PROGRAMS_SUPPORT_FAILURE_LINES_HPP
#define TEVRA_PROGRAMS_SUPPORT_FAILURE_LINES_HPP

#include <string>

#include <tevra/failure_report.h>

namespace tevra::program {

// "NAME (CODE)", e.g. "OVERWRITE_WITHOUT_FORCE_FLAG (-312000)".
std::string code_text(int status);

// What a code means for a user, or null when it speaks for itself.
const char* explanation_of(int status);

// The reason a failure line gives: for a code with an errno part the
// system's error text, followed by the note when there is one (the note alone
// when it holds that text); otherwise the note, else the code's meaning.
std::string reason_of(int status, const char* note);

// Prints "PROG: what SUBJECT: NAME (CODE): reason" on standard error, the
// reason as reason_of(status, why) gives it.
void print_failure(const char* program, int status, const std::string& what, const std::string& subject,
                   const char* why);

// Sets the process's failure callback to print every failure a utility
// reports, under program's name.
void print_reported_failures(const char* program);

} // namespace tevra::program

#endif
