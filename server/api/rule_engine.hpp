// The small rule language of tevrad (docs/rules.md): assignments, lines of
// output and uploads or downloads that the client makes on the server's
// request. A rule reaches nothing on the server host: its only effects are
// its output and the requests it asks the client to make, which the client
// makes with its user's own rights.
#ifndef TEVRAD_RULE_ENGINE_HPP
#define TEVRAD_RULE_ENGINE_HPP

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tevrad::rules {

// Bounds of one rule run.
inline constexpr size_t max_statements = 256;
inline constexpr size_t max_actions = 32;
inline constexpr size_t max_output_bytes = 64 * 1024;
inline constexpr size_t max_variables = 128;
inline constexpr size_t max_value_bytes = 4096;

enum class op { assign, write_line, put, get };

struct statement {
    op kind = op::assign;
    std::string target;             // assign: the variable, with its "*"
    std::vector<std::string> args;  // texts with "*name" references, or one "*name"
};

// Parses text; 0, or a negative code with message set.
int parse(const std::string& text, std::vector<statement>& out, std::string& message);

// What the rule asks the client to do: returns the client's report (0 or a
// negative code) or the negative code of a broken session.
using client_action_fn =
    std::function<int(bool put, const std::string& object, const std::string& local, const std::string& keywords)>;

struct run_state {
    std::map<std::string, std::string> variables; // "*name" -> value
    std::string output;                           // lines written
};

// Runs program; 0, or a negative code with message set.
int run(const std::vector<statement>& program, run_state& state, const client_action_fn& act, std::string& message);

} // namespace tevrad::rules

#endif
