/*
 * Serves the example API 1300 by echoing its input. The pack table gives the records for the input
 * and output structures, ended by PACK_TABLE_END_PI. The handler copies _this and _that back and
 * derives _other.
 */
#include "api/hello_api_handler.hpp"

#include <cstdio>

#include <api_hello/hello_api.h>
#include <tevra/error_codes.h>

#include "api/api_handlers.hpp"

namespace tevrad {

const int hello_api_number = HELLO_API_NUMBER;
const char* const hello_in_instruction = HELLO_INP_PI;
const char* const hello_out_instruction = HELLO_OUT_PI;
const packInstruct_t hello_pack_table[] = {
    {HELLO_INP_PI, HELLO_INP_PI_TEXT, nullptr},
    {HELLO_OUT_PI, HELLO_OUT_PI_TEXT, nullptr},
    {PACK_TABLE_END_PI, nullptr, nullptr},
};

int serve_hello(const server_context&, session&, const void* input, const bytesBuf_t*, api_reply& reply) {
    const auto* in = static_cast<const helloInp_t*>(input);
    if (in == nullptr) {
        reply.add_error(USER_API_INPUT_ERR, "tevrad: API 1300 needs its input");
        return USER_API_INPUT_ERR;
    }
    helloOut_t out{};
    out._this = in->_this;
    // The read stops at the input field's size, so an unterminated _that is still bounded, and the
    // output is truncated to its own buffer.
    std::snprintf(out._that, sizeof(out._that), "%.*s", static_cast<int>(sizeof(in->_that)), in->_that);
    // For example, _this = 10 gives _other = 2.5.
    out._other = in->_this / 4.0;
    return reply.set_output(&out);
}

} // namespace tevrad
