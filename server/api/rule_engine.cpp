/*
 * Turns rule text into statements and runs them against a run_state. parse splits the text at ';'
 * and line ends outside double quotes, drops blank and '#' statements, and hands each one to
 * parse_statement, which yields an assignment or a writeLine, put or get call whose arguments are
 * stored either as "*name" or as a '"' marker followed by unescaped text. run evaluates every
 * argument of a statement against the current variables, then assigns, appends to the output, or
 * passes put and get to the caller's action callback. Every stage enforces the bounds from
 * rule_engine.hpp and reports a failure as a negative code with message set.
 */
#include "api/rule_engine.hpp"

#include <cctype>

#include <tevra/error_codes.h>

namespace tevrad::rules {

namespace {

// Sets the message and passes the code on, so callers can write return fail(...); the default code
// covers syntax and bound errors.
int fail(std::string& message, const std::string& why, int status = SYS_INVALID_INPUT_PARAM) {
    message = why;
    return status;
}

// Only spaces and tabs; carriage returns are trimmed in parse before a statement reaches here.
void skip_blanks(const std::string& text, size_t& at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
        ++at;
    }
}

bool is_name_char(char c) {
    // The cast to unsigned char keeps isalnum defined for bytes above 127.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// "*name" at at; the name with its star, or empty.
std::string read_variable(const std::string& text, size_t& at) {
    if (at >= text.size() || text[at] != '*') {
        return {};
    }
    size_t end = at + 1;
    while (end < text.size() && is_name_char(text[end])) {
        ++end;
    }
    // A "*" with no name character after it gives empty and leaves at unmoved; for "*ab+" at 0 the
    // result is "*ab" with at now 3.
    if (end == at + 1) {
        return {};
    }
    std::string name = text.substr(at, end - at);
    at = end;
    return name;
}

// A double-quoted text (\" and \\ escape) or a variable reference.
int read_argument(const std::string& text, size_t& at, std::string& out, std::string& message) {
    skip_blanks(text, at);
    if (at < text.size() && text[at] == '*') {
        // A variable argument is stored as its "*name".
        out = read_variable(text, at);
        return out.empty() ? fail(message, "a variable name must follow \"*\"") : 0;
    }
    if (at >= text.size() || text[at] != '"') {
        return fail(message, "expected a quoted text or a variable");
    }
    // A text is stored as a '"' marker followed by its unescaped characters and no closing quote:
    // "a\"b" becomes the marker plus a"b. evaluate tells the two forms apart by this first
    // character.
    out = "\"";
    for (++at; at < text.size() && text[at] != '"'; ++at) {
        // A backslash that is the last character is kept literally.
        if (text[at] == '\\' && at + 1 < text.size()) {
            ++at;
        }
        out += text[at];
    }
    if (at >= text.size()) {
        return fail(message, "unterminated text");
    }
    // Steps over the closing quote.
    ++at;
    return 0;
}

int parse_statement(const std::string& text, statement& out, std::string& message) {
    size_t at = 0;
    skip_blanks(text, at);
    // parse passes only trimmed, non-empty text, so text[at] is in range here.
    if (text[at] == '*') {
        out.kind = op::assign;
        out.target = read_variable(text, at);
        skip_blanks(text, at);
        // An assignment has the form *name = value, with exactly one argument as the value.
        if (out.target.empty() || at >= text.size() || text[at] != '=') {
            return fail(message, "expected \"*name = value\" in: " + text);
        }
        ++at;
        std::string value;
        if (int status = read_argument(text, at, value, message); status < 0) {
            return status;
        }
        out.args.push_back(value);
    } else {
        size_t end = at;
        while (end < text.size() && is_name_char(text[end])) {
            ++end;
        }
        const std::string name = text.substr(at, end - at);
        struct known {
            const char* name;
            op kind;
            size_t min_args;
            size_t max_args;
        };
        static const known functions[] = {
            {"writeLine", op::write_line, 1, 1}, {"put", op::put, 1, 3}, {"get", op::get, 1, 3}};
        const known* function = nullptr;
        // The name is looked up in the table; an empty name or one with no entry is refused.
        for (const known& k : functions) {
            function = name == k.name ? &k : function;
        }
        if (function == nullptr) {
            return fail(message, "unknown function \"" + name + "\"");
        }
        out.kind = function->kind;
        at = end;
        skip_blanks(text, at);
        if (at >= text.size() || text[at] != '(') {
            return fail(message, "expected \"(\" after " + name);
        }
        ++at;
        // At least one argument is always read, so an empty call such as writeLine() fails;
        // further arguments follow commas.
        for (;;) {
            std::string arg;
            if (int status = read_argument(text, at, arg, message); status < 0) {
                return status;
            }
            out.args.push_back(arg);
            skip_blanks(text, at);
            if (at < text.size() && text[at] == ',') {
                ++at;
                continue;
            }
            break;
        }
        if (at >= text.size() || text[at] != ')') {
            return fail(message, "expected \")\" to end " + name);
        }
        ++at;
        // Arity is checked once the call is closed: writeLine takes exactly one argument, put and
        // get one to three (object, local path, keywords, in the order run passes them).
        if (out.args.size() < function->min_args || out.args.size() > function->max_args) {
            return fail(message, "wrong number of arguments to " + name);
        }
    }
    skip_blanks(text, at);
    // Anything but blanks after the statement is an error, so two statements need a ';' or a line
    // break between them.
    return at == text.size() ? 0 : fail(message, "unexpected text after a statement: " + text.substr(at));
}

// The value of an argument: a variable's value, or a text with "*name"
// references replaced.
int evaluate(const std::string& arg, const run_state& state, std::string& out, std::string& message) {
    out.clear();
    // Variable form: the value of the named variable, unchanged.
    if (!arg.empty() && arg[0] == '*') {
        const auto it = state.variables.find(arg);
        if (it == state.variables.end()) {
            return fail(message, "unknown variable " + arg);
        }
        out = it->second;
        return out.size() > max_value_bytes ? fail(message, "a value exceeds " + std::to_string(max_value_bytes) +
                                                                " bytes",
                                                   USER_STRLEN_TOOLONG)
                                            : 0;
    }
    // Text form: scanning starts after the marker at index 0. Known "*name" references are
    // replaced by their values, unknown ones kept as written, other characters copied; inserted
    // values are not scanned again. With *u = "bob", the text "hi *u *v" gives "hi bob *v".
    for (size_t at = 1; at < arg.size();) {
        size_t start = at;
        const std::string name = read_variable(arg, at);
        if (name.empty()) {
            out += arg[at++];
        } else {
            const auto it = state.variables.find(name);
            out += it != state.variables.end() ? it->second : arg.substr(start, at - start);
        }
        // The bound is checked after each step, so evaluation stops as soon as the result passes
        // max_value_bytes.
        if (out.size() > max_value_bytes) {
            return fail(message, "a value exceeds " + std::to_string(max_value_bytes) + " bytes",
                        USER_STRLEN_TOOLONG);
        }
    }
    return 0;
}

} // namespace

int parse(const std::string& text, std::vector<statement>& out, std::string& message) {
    out.clear();
    std::string current;
    bool quoted = false;
    auto finish = [&]() -> int {
        // Statements that are only whitespace or that begin with '#' are dropped without counting
        // toward max_statements.
        size_t first = current.find_first_not_of(" \t\r");
        if (first == std::string::npos || current[first] == '#') {
            current.clear();
            return 0;
        }
        if (out.size() >= max_statements) {
            return fail(message, "a rule has at most " + std::to_string(max_statements) + " statements");
        }
        statement s;
        const size_t last = current.find_last_not_of(" \t\r");
        if (int status = parse_statement(current.substr(first, last - first + 1), s, message); status < 0) {
            return status;
        }
        out.push_back(std::move(s));
        current.clear();
        return 0;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Inside quotes a backslash is copied together with the next character, so an escaped
        // quote does not end the text and an escaped ';' stays in it; read_argument removes the
        // backslash later.
        if (quoted && c == '\\' && i + 1 < text.size()) {
            current += c;
            current += text[++i];
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
        }
        // Inside quotes ';' and newlines belong to the text, not to the statement split.
        if (!quoted && (c == ';' || c == '\n')) {
            if (int status = finish(); status < 0) {
                return status;
            }
            continue;
        }
        current += c;
    }
    if (quoted) {
        return fail(message, "unterminated text");
    }
    // The last statement needs no terminator.
    return finish();
}

int run(const std::vector<statement>& program, run_state& state, const client_action_fn& act, std::string& message) {
    size_t actions = 0;
    for (const statement& s : program) {
        // All arguments are evaluated before the statement acts, so an unknown variable fails the
        // statement before any effect.
        std::vector<std::string> values(s.args.size());
        for (size_t i = 0; i < s.args.size(); ++i) {
            if (int status = evaluate(s.args[i], state, values[i], message); status < 0) {
                return status;
            }
        }
        switch (s.kind) {
        case op::assign:
            // Only a new name counts against max_variables, and the input parameters count too;
            // reassigning an existing name is allowed at the cap.
            if (state.variables.size() >= max_variables && state.variables.count(s.target) == 0) {
                return fail(message, "a rule has at most " + std::to_string(max_variables) + " variables");
            }
            state.variables[s.target] = values[0];
            break;
        case op::write_line:
            // The +1 is the newline: with 65530 bytes already written, a 5-byte line fits at
            // exactly 65536, while a 6-byte one fails.
            if (state.output.size() + values[0].size() + 1 > max_output_bytes) {
                return fail(message, "the rule's output exceeds " + std::to_string(max_output_bytes) + " bytes",
                            USER_STRLEN_TOOLONG);
            }
            state.output += values[0] + "\n";
            break;
        case op::put:
        case op::get: {
            // Counted before the client is asked, so with max_actions 32 the 33rd put or get is
            // refused.
            if (++actions > max_actions) {
                return fail(message, "a rule asks the client for at most " + std::to_string(max_actions) +
                                         " transfers");
            }
            const bool put = s.kind == op::put;
            // A missing local path or keywords argument is passed as an empty string.
            const int reported = act(put, values[0], values.size() > 1 ? values[1] : std::string(),
                                     values.size() > 2 ? values[2] : std::string());
            // A negative report ends the run with that report as the code; earlier statements keep
            // their effect on state.
            if (reported < 0) {
                return fail(message,
                            std::string(put ? "put" : "get") + " of " + values[0] + ": the client reported " +
                                std::to_string(reported),
                            reported);
            }
            break;
        }
        }
    }
    return 0;
}

} // namespace tevrad::rules
