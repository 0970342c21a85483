// Rule execution (625): parses and runs the rule text of the request with
// the input parameters as variables; an upload or download the rule asks for
// is sent to the client as a parameter array under status 99999995, and the
// rule goes on once the client reports with rcOprComplete.
#include <cstdlib>
#include <cstring>
#include <string>

#include <tevra/condition_keywords.h>
#include <tevra/error_codes.h>
#include <tevra/ms_param_util.h>
#include <tevra/pack.h>

#include "api/api_handlers.hpp"
#include "objects/object_access.hpp"
#include "api/rule_engine.hpp"
#include "base/server_log.hpp"

namespace tevrad {

namespace {

// A rule's client action serves further requests of the same client, which
// must not start another rule meanwhile.
thread_local bool rule_running = false;

// Label of the parameter that carries the lines the rule wrote; it has no leading "*", so it never
// matches a rule variable name.
constexpr const char* output_label = "ruleExecOut";

// Request fields are fixed-size arrays that need not end in a NUL; strnlen stops at size, so a
// full array yields exactly size bytes and nothing past the field is read.
std::string bounded_text(const char* text, size_t size) {
    return std::string(text, strnlen(text, size));
}

// Sends one action to the client and waits for its report.
int ask_for_transfer(const server_context& ctx, session& s, bool put, const std::string& object,
                     const std::string& local, const std::string& keywords) {
    // calloc zeroes the struct, so condInput starts empty and objPath holds NULs beyond the copied
    // name.
    auto* input = static_cast<dataObjInp_t*>(std::calloc(1, sizeof(dataObjInp_t)));
    if (input == nullptr) {
        return SYS_MALLOC_ERR;
    }
    // The copy below includes the terminating NUL, so the name may be at most sizeof objPath - 1
    // bytes long.
    if (object.size() >= sizeof input->objPath) {
        std::free(input);
        return USER_STRLEN_TOOLONG;
    }
    std::memcpy(input->objPath, object.c_str(), object.size() + 1);
    if (!local.empty()) {
        addKeyVal(&input->condInput, LOCAL_PATH_KW, local.c_str());
    }
    // Only forceFlag is taken from the keywords argument, found as a substring anywhere in it; any
    // other text there has no effect.
    if (keywords.find(FORCE_FLAG_KW) != std::string::npos) {
        addKeyVal(&input->condInput, FORCE_FLAG_KW, "");
    }
    msParamArray_t array{};
    // If the add fails, input is released right here; if it succeeds, input is not freed again in
    // this function, and the clearMsParamArray call with 1 below is its only release.
    int status = addMsParam(&array, put ? CL_PUT_ACTION : CL_GET_ACTION, DataObjInp_MS_T, input, nullptr);
    if (status < 0) {
        clearKeyVal(&input->condInput);
        std::free(input);
        return status;
    }
    bytesBuf_t* packed = nullptr;
    status = pack_struct(&array, &packed, "MsParamArray_PI", GrixPackTable, 0, s.protocol, s.client_version.c_str());
    // Cleared before the status check, so the array and its input are released whether packing
    // worked or not.
    clearMsParamArray(&array, 1);
    if (status < 0) {
        return status;
    }
    int reported = 0;
    // A negative status means the exchange with the client itself failed; otherwise reported holds
    // the client's own result code for the action.
    status = ask_client(ctx, s, SYS_SVR_TO_CLI_MSI_REQUEST, packed, reported);
    freeBBuf(packed);
    if (status < 0) {
        return status;
    }
    // A refusal by the client is logged and returned as is; rules::run then ends the rule with
    // that code.
    if (reported < 0) {
        log_line("%s: rule: the client refused or failed its %s of %s: %d", s.peer.c_str(), put ? "put" : "get",
                 object.c_str(), reported);
    }
    return reported;
}

int add_output(msParamArray_t& out, const std::string& label, const std::string& value) {
    return addMsParam(&out, label.c_str(), STR_MS_T, const_cast<char*>(value.c_str()), nullptr);
}

} // namespace

int serve_exec_my_rule(const server_context& ctx, session& s, const void* input, const bytesBuf_t*,
                       api_reply& reply) {
    const auto* in = static_cast<const execMyRuleInp_t*>(input);
    if (in == nullptr) {
        return refuse(reply, USER__NULL_INPUT_ERR, "rule execution without input");
    }
    // A second rule requested while one runs on this thread is refused instead of nesting, since
    // the flag is thread_local and set only around rules::run.
    if (rule_running) {
        return refuse(reply, SYS_API_PROTOCOL_ERR, "a rule may not start another rule");
    }
    std::vector<rules::statement> program;
    std::string message;
    // The whole rule is parsed before any variable is set or any client action is asked for, so a
    // syntax error has no effect at all.
    int status = rules::parse(bounded_text(in->myRule, sizeof in->myRule), program, message);
    if (status < 0) {
        return refuse(reply, status, "rule: " + message);
    }
    rules::run_state state;
    if (in->inpParamArray != nullptr) {
        for (int i = 0; i < in->inpParamArray->len; ++i) {
            const msParam_t* param = in->inpParamArray->msParam[i];
            // Parameters that are not strings labelled "*..." with a value are skipped without
            // error and never become variables.
            if (param == nullptr || param->label == nullptr || param->label[0] != '*' || param->type == nullptr ||
                std::strcmp(param->type, STR_MS_T) != 0 || param->inOutStruct == nullptr) {
                continue;
            }
            const char* value = static_cast<const char*>(param->inOutStruct);
            // Checked before inserting, against the count already held; strnlen reads at most one
            // byte past the limit, enough to tell an over-long value.
            if (state.variables.size() >= rules::max_variables ||
                strnlen(value, rules::max_value_bytes + 1) > rules::max_value_bytes) {
                return refuse(reply, USER_STRLEN_TOOLONG, "rule: too many inputs, or an input longer than " +
                                                              std::to_string(rules::max_value_bytes) + " bytes");
            }
            // A label given twice keeps its later value.
            state.variables[param->label] = value;
        }
    }
    // Cleared right after run returns, on success and failure alike.
    rule_running = true;
    status = rules::run(program, state,
                        [&](bool put, const std::string& object, const std::string& local, const std::string& kw) {
                            return ask_for_transfer(ctx, s, put, object, local, kw);
                        },
                        message);
    rule_running = false;
    if (status < 0) {
        return refuse(reply, status, "rule: " + message);
    }
    msParamArray_t out{};
    const std::string wanted = bounded_text(in->outParamDesc, sizeof in->outParamDesc);
    size_t start = 0;
    // outParamDesc names the wanted labels separated by '%': "*a%ruleExecOut" yields "*a" and then
    // "ruleExecOut". Empty segments and labels with no variable add nothing; a failed add stops
    // the loop.
    while (status >= 0 && start <= wanted.size()) {
        size_t end = wanted.find('%', start);
        end = end == std::string::npos ? wanted.size() : end;
        const std::string label = wanted.substr(start, end - start);
        const auto it = state.variables.find(label);
        // ruleExecOut carries the written lines when there are any; with no lines it is looked up
        // like any other label.
        if (label == output_label && !state.output.empty()) {
            status = add_output(out, label, state.output);
        } else if (it != state.variables.end()) {
            status = add_output(out, label, it->second);
        }
        start = end + 1;
    }
    // Lines written reach the caller even when it did not name them.
    if (status >= 0 && !state.output.empty() && getMsParamByLabel(&out, output_label) == nullptr) {
        status = add_output(out, output_label, state.output);
    }
    if (status >= 0) {
        status = reply.set_output(&out);
    }
    // The array is cleared on every path once parameters may have been added to it.
    clearMsParamArray(&out, 1);
    return status < 0 ? refuse(reply, status, "rule: cannot pack the output parameters") : 0;
}

} // namespace tevrad
