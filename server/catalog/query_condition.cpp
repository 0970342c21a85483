/*
 * Parses condition texts into alternatives of comparisons, and turns LIKE patterns into GLOB
 * patterns. parse_condition checks the length and NUL characters first. It then has a parser pull
 * tokens one at a time from a tokenizer over the same text, keeping one token of lookahead in
 * current_. Every error stops parsing and writes the shared message with the offset of the token
 * at fault. like_to_glob and glob_literal share append_literal, which brackets the characters GLOB
 * treats as special.
 */
#include "catalog/query_condition.hpp"

#include <cctype>

#include <tevra/error_codes.h>

namespace tevrad {

namespace {

// end comes back on every call once the text is used up. bad marks text that no other kind
// accepts, and the parser reports it where a value or operator was expected.
enum class token_kind { end, op, word, text, number, open, comma, close, or_join, and_join, bad };

struct token {
    token_kind kind = token_kind::end;
    std::string value;
    size_t at = 0; // offset in the text, for messages
};

class tokenizer {
  public:
    explicit tokenizer(std::string_view text) : text_(text) {}

    // Skips white space, then chooses by the first one or two characters. Two-character joins and
    // operators are tried before one-character ones, so "<=" never splits into "<" and "=".
    // Keywords are runs of letters lowered, so "NOT Like" gives the words "not" and "like".
    token next() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])) != 0) {
            ++pos_;
        }
        token t;
        t.at = pos_;
        if (pos_ >= text_.size()) {
            return t;
        }
        const char c = text_[pos_];
        const char d = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
        if ((c == '|' && d == '|') || (c == '&' && d == '&')) {
            pos_ += 2;
            t.kind = c == '|' ? token_kind::or_join : token_kind::and_join;
            return t;
        }
        if ((c == '<' && (d == '>' || d == '=')) || (c == '>' && d == '=') || (c == '!' && d == '=')) {
            t.kind = token_kind::op;
            t.value = std::string(text_.substr(pos_, 2));
            pos_ += 2;
            return t;
        }
        if (c == '=' || c == '<' || c == '>') {
            t.kind = token_kind::op;
            t.value = std::string(1, c);
            ++pos_;
            return t;
        }
        if (c == '(' || c == ',' || c == ')') {
            t.kind = c == '(' ? token_kind::open : c == ',' ? token_kind::comma : token_kind::close;
            ++pos_;
            return t;
        }
        if (c == '\'') {
            return quoted(t);
        }
        // A minus sign starts a number only when a digit follows it, so "-x" or a lone "-" falls
        // through to bad.
        if (std::isdigit(static_cast<unsigned char>(c)) != 0 ||
            (c == '-' && std::isdigit(static_cast<unsigned char>(d)) != 0)) {
            return number(t);
        }
        if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
            while (pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_])) != 0) {
                t.value += static_cast<char>(std::tolower(static_cast<unsigned char>(text_[pos_])));
                ++pos_;
            }
            t.kind = token_kind::word;
            return t;
        }
        t.kind = token_kind::bad;
        return t;
    }

  private:
    // Reads up to the closing quote, and a doubled quote stands for one: 'it''s' gives the value
    // it's. Text that ends before the closing quote gives bad.
    token quoted(token& t) {
        ++pos_; // opening quote
        for (;;) {
            if (pos_ >= text_.size()) {
                t.kind = token_kind::bad; // unterminated
                return t;
            }
            const char c = text_[pos_++];
            if (c != '\'') {
                t.value += c;
            } else if (pos_ < text_.size() && text_[pos_] == '\'') {
                t.value += '\'';
                ++pos_;
            } else {
                t.kind = token_kind::text;
                return t;
            }
        }
    }

    // Takes an optional minus, then digits, then at most one point that is followed by a digit.
    // "1.5" is a number, but "1." and "1.2.3" stop at a point and so come out bad, as does
    // "12abc".
    token number(token& t) {
        if (text_[pos_] == '-') {
            t.value += text_[pos_++];
        }
        bool point = false;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
                t.value += c;
            } else if (c == '.' && !point && pos_ + 1 < text_.size() &&
                       std::isdigit(static_cast<unsigned char>(text_[pos_ + 1])) != 0) {
                point = true;
                t.value += c;
            } else {
                break;
            }
            ++pos_;
        }
        // A number runs into a letter or quote only in garbage such as "12abc".
        t.kind = pos_ < text_.size() && (std::isalpha(static_cast<unsigned char>(text_[pos_])) != 0 ||
                                         text_[pos_] == '\'' || text_[pos_] == '.')
                     ? token_kind::bad
                     : token_kind::number;
        return t;
    }

    std::string_view text_;
    size_t pos_ = 0;
};

class parser {
  public:
    // Reads the first token at once, so current_ is always the token being examined.
    parser(std::string_view text, std::string& message) : lexer_(text), message_(message) { advance(); }

    // && extends the current group and || starts a new one, so && binds tighter: "like 'a%' && <>
    // 'ab' || = 5" gives the two alternatives [like, ne] and [eq]. After a comparison only a join
    // or the end is accepted. Empty text fails at offset 0 with "an operator is expected".
    int parse(parsed_condition& out) {
        out.any_of.clear();
        std::vector<comparison> group;
        for (;;) {
            comparison c;
            if (!parse_comparison(c)) {
                return CAT_INVALID_ARGUMENT;
            }
            group.push_back(std::move(c));
            if (current_.kind == token_kind::and_join) {
                advance();
                continue;
            }
            out.any_of.push_back(std::move(group));
            group.clear();
            if (current_.kind == token_kind::or_join) {
                advance();
                continue;
            }
            if (current_.kind != token_kind::end) {
                fail("unexpected text");
                return CAT_INVALID_ARGUMENT;
            }
            return 0;
        }
    }

  private:
    void advance() { current_ = lexer_.next(); }

    // Always false, so callers can return fail(...) directly.
    bool fail(const char* what) {
        message_ = std::string(what) + " at offset " + std::to_string(current_.at);
        return false;
    }

    bool operand(comparison& c) {
        if (current_.kind != token_kind::text && current_.kind != token_kind::number) {
            return fail(current_.kind == token_kind::bad ? "malformed value" : "a value is expected");
        }
        // operands_ counts across the whole text, not per comparison, so max_condition_operands
        // bounds the total for the condition.
        if (++operands_ > max_condition_operands) {
            return fail("too many values");
        }
        c.operands.push_back({current_.value, current_.kind == token_kind::text});
        advance();
        return true;
    }

    // A leading symbol operator takes one operand. Otherwise a keyword decides: like and not like
    // take one operand, between takes exactly two, and in takes a parenthesised list of at least
    // one.
    bool parse_comparison(comparison& c) {
        if (current_.kind == token_kind::op) {
            const std::string& op = current_.value;
            // Of the strings the tokenizer marks op, the only one not matched before the last arm
            // is ">=".
            c.op = op == "="                 ? condition_op::eq
                   : op == "<>" || op == "!=" ? condition_op::ne
                   : op == "<"               ? condition_op::lt
                   : op == ">"               ? condition_op::gt
                   : op == "<="              ? condition_op::le
                                             : condition_op::ge;
            advance();
            return operand(c);
        }
        if (current_.kind != token_kind::word) {
            return fail("an operator is expected");
        }
        const std::string word = current_.value;
        advance();
        if (word == "like") {
            c.op = condition_op::like;
            return operand(c);
        }
        if (word == "not") {
            if (current_.kind != token_kind::word || current_.value != "like") {
                return fail("\"like\" is expected after \"not\"");
            }
            advance();
            c.op = condition_op::not_like;
            return operand(c);
        }
        if (word == "between") {
            c.op = condition_op::between;
            return operand(c) && operand(c);
        }
        if (word == "in") {
            c.op = condition_op::in;
            if (current_.kind != token_kind::open) {
                return fail("\"(\" is expected after \"in\"");
            }
            advance();
            for (;;) {
                if (!operand(c)) {
                    return false;
                }
                if (current_.kind == token_kind::close) {
                    advance();
                    return true;
                }
                if (current_.kind != token_kind::comma) {
                    return fail("\",\" or \")\" is expected");
                }
                advance();
            }
        }
        return fail("unknown operator");
    }

    tokenizer lexer_;
    token current_;
    size_t operands_ = 0;
    std::string& message_;
};

} // namespace

int parse_condition(std::string_view text, parsed_condition& out, std::string& message) {
    if (text.size() > max_condition_text) {
        message = "condition longer than " + std::to_string(max_condition_text) + " characters";
        return CAT_INVALID_ARGUMENT;
    }
    if (text.find('\0') != std::string_view::npos) {
        message = "condition holds a NUL character";
        return CAT_INVALID_ARGUMENT;
    }
    return parser(text, message).parse(out);
}

namespace {

// Characters special to GLOB stand for themselves inside brackets.
void append_literal(char c, std::string& glob) {
    if (c == '*' || c == '?' || c == '[') {
        glob += '[';
        glob += c;
        glob += ']';
    } else {
        glob += c;
    }
}

} // namespace

// Maps % to * and _ to ?, takes the character after a backslash literally, and brackets a literal
// *, ? or [. For example, 50\%_x* gives 50%?x[*].
bool like_to_glob(std::string_view like, std::string& glob) {
    glob.clear();
    for (size_t i = 0; i < like.size(); ++i) {
        char c = like[i];
        if (c == '%') {
            glob += '*';
            continue;
        }
        if (c == '_') {
            glob += '?';
            continue;
        }
        if (c == '\\') {
            // A backslash as the last character has nothing to escape, so the whole pattern is
            // refused.
            if (++i == like.size()) {
                return false;
            }
            c = like[i];
        }
        append_literal(c, glob);
    }
    return true;
}

// Brackets each special character, so the pattern for a*b is a[*]b and matches only that text.
std::string glob_literal(std::string_view text) {
    std::string glob;
    for (const char c : text) {
        append_literal(c, glob);
    }
    return glob;
}

} // namespace tevrad
