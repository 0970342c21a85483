// vrule: runs a rule on the server with "%"-separated inputs and prints the
// output parameters.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <tevra/client_api.h>
#include <tevra/error_codes.h>
#include <tevra/ms_param_util.h>

#include "program.hpp"

namespace {

// Help lines for vrule, ended by nullptr.
const char* const usage[] = {
    "Usage: vrule [-hv] rule|@file [inputs|null [outputs]]",
    " ",
    "Run a rule on the server and print its output parameters. The rule is the",
    "text given, or the contents of file after \"@\". Inputs are \"%\"-separated",
    "entries *label=value; outputs are \"%\"-separated labels (default: the",
    "lines the rule writes, ruleExecOut). docs/rules.md describes the rule",
    "language. A rule may ask this program to upload or download a file; only",
    "files in or below the current directory are accepted.",
    " ",
    " -v  verbose",
    " -h, --help - this help;  --version - the release",
    " ",
    "Exit codes: 0 done; 1 bad option, environment or rule file; 2 no operand or",
    "no connection; 3 the rule failed; 7 login failed.",
    nullptr,
};

// The output label whose string value is printed raw. It is also the default outputs operand.
constexpr const char* output_label = "ruleExecOut";

// Fills rule with the operand itself or, after "@", with the whole file. It returns -1 only when
// the file cannot be opened, including for "@" alone, which names an empty path.
int read_rule(const char* operand, std::string& rule)
{
    if (operand[0] != '@') {
        rule = operand;
        return 0;
    }
    // Binary mode keeps the file's bytes as they are. The rdbuf stream copies the whole file in
    // one step.
    std::ifstream in(operand + 1, std::ios::binary);
    if (!in) {
        return -1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    rule = text.str();
    return 0;
}

// Prints each output parameter. A null array prints nothing.
void print_outputs(msParamArray_t* outputs)
{
    if (!outputs) {
        return;
    }
    for (int i = 0; i < outputs->len; ++i) {
        msParam_t* param = outputs->msParam[i];
        // A ruleExecOut parameter of string type with a value is written as is, without the
        // formatting writeMsParam would add.
        if (param && param->label && std::strcmp(param->label, output_label) == 0 && param->type &&
            std::strcmp(param->type, STR_MS_T) == 0 && param->inOutStruct) {
            std::fputs(static_cast<const char*>(param->inOutStruct), stdout);
            continue;
        }
        // Every other parameter is formatted into a 10000-byte buffer. It is printed only when
        // writeMsParam returns 0; otherwise it is skipped without a message.
        char line[10000] = "";
        if (writeMsParam(line, sizeof line, param) == 0) {
            std::fputs(line, stdout);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    using namespace tevra::program;
    program prog({"vrule", "hv", usage}, argc, argv);
    if (const int code = prog.start(); code >= 0) {
        return code;
    }
    const int first = prog.first_operand();
    if (first >= argc) {
        return prog.no_operand("no rule given");
    }
    // At most three operands: the rule, the inputs and the outputs.
    if (argc - first > 3) {
        return prog.usage_error("too many operands");
    }
    std::string rule;
    if (read_rule(argv[first], rule) < 0) {
        prog.fail(USER_FILE_DOES_NOT_EXIST, "cannot read the rule file", argv[first] + 1);
        return exit_bad_input;
    }
    execMyRuleInp_t input{};
    // The rule must leave room for the terminating null in myRule. If myRule held 100 bytes, the
    // message would give 99 as the limit.
    if (rule.size() >= sizeof input.myRule) {
        return prog.usage_error("the rule is longer than " + std::to_string(sizeof input.myRule - 1) + " bytes");
    }
    std::memcpy(input.myRule, rule.c_str(), rule.size() + 1);
    // Uses ruleExecOut as the outputs unless a third operand is given.
    const char* outputs = argc - first > 2 ? argv[first + 2] : output_label;
    if (std::strlen(outputs) >= sizeof input.outParamDesc) {
        return prog.usage_error("the list of outputs is too long");
    }
    std::strcpy(input.outParamDesc, outputs);
    msParamArray_t inputs{};
    // Inputs are parsed only when a second operand exists. A failed parse still frees what it had
    // filled in.
    if (argc - first > 1 && parseMsParamFromIRFile(&inputs, argv[first + 1]) < 0) {
        clearMsParamArray(&inputs, 1);
        return prog.usage_error("bad inputs: " + std::string(argv[first + 1]));
    }
    // input points at the local inputs array, which stays alive until rcExecMyRule has run.
    input.inpParamArray = &inputs;
    if (const int code = prog.read_environment(); code >= 0) {
        clearMsParamArray(&inputs, 1);
        return code;
    }
    if (const int code = prog.connect(); code >= 0) {
        clearMsParamArray(&inputs, 1);
        return code;
    }
    // Filled by rcExecMyRule. It is freed whenever it was set, whether or not the rule succeeded.
    msParamArray_t* results = nullptr;
    const int status = rcExecMyRule(prog.conn(), &input, &results);
    if (status >= 0) {
        print_outputs(results);
    }
    if (results) {
        freeMsParamArray(results);
    }
    // The inputs are released on every path after parsing, including the early returns above.
    clearMsParamArray(&inputs, 1);
    return prog.finish(status, "the rule failed");
}
