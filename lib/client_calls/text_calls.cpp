// Calls whose input and output are texts (JSON documents) carried in byte
// buffers; the terminating NUL travels with the text.
#include <cstdlib>
#include <cstring>

#include <tevra/client_api.h>
#include <tevra/error_codes.h>

namespace {

// When to hand the reply's text over to the caller.
enum class hand_over { on_success, always, on_descriptor };

// on_success hands over only on status 0; on_descriptor hands over only on 3 or more, so 5 does
// and 0 or 2 do not; always hands over on any status, negative included.
bool should_hand_over(hand_over when, int status)
{
    switch (when) {
    case hand_over::on_success:
        return status == 0;
    case hand_over::on_descriptor:
        return status >= 3;
    case hand_over::always:
        break;
    }
    return true;
}

// Moves the reply's storage to *output when asked to, then frees the reply
// record (and its storage when it was not handed over).
void finish_reply(bytesBuf_t* reply, char** output, hand_over when, int status)
{
    if (!reply) {
        return;
    }
    // An absent or empty buffer is never handed over, and *output is then left untouched.
    if (reply->buf && reply->len > 0 && should_hand_over(when, status)) {
        auto* text = static_cast<char*>(reply->buf);
        // Only the last byte is checked: a reply of len 4 whose byte 3 is '\0' is handed over as
        // it is.
        if (text[reply->len - 1] != '\0') {
            // A reply without its NUL must not become an unterminated text.
            auto* terminated = static_cast<char*>(std::realloc(text, static_cast<size_t>(reply->len) + 1));
            // A failed realloc leaves the original buffer in reply->buf, so freeBBuf releases it
            // and *output stays untouched.
            if (!terminated) {
                freeBBuf(reply);
                return;
            }
            // With len 4 and no NUL, realloc grows the text to 5 bytes and byte 4 becomes the
            // terminator.
            terminated[reply->len] = '\0';
            text = terminated;
        }
        *output = text;
        // Clearing buf keeps the following freeBBuf from releasing the text, which *output now
        // owns.
        reply->buf = nullptr;
    }
    freeBBuf(reply);
}

// The length counts the NUL: "{}" is sent with len 3.
bytesBuf_t wrap_text(const char* text)
{
    // The caller's text is sent as it is, not copied.
    return bytesBuf_t{static_cast<int>(std::strlen(text) + 1), const_cast<char*>(text)};
}

int text_in_text_out(rcComm_t* conn, int number, const char* input, char** output, hand_over when)
{
    // Both pointers are checked before anything is sent, so a null one returns
    // SYS_INVALID_INPUT_PARAM without contacting the server.
    if (!input || !output) {
        return SYS_INVALID_INPUT_PARAM;
    }
    bytesBuf_t wrapped = wrap_text(input);
    bytesBuf_t* reply = nullptr;
    // reply starts null, and finish_reply does nothing when the request leaves it so.
    const int status = procApiRequest(conn, number, &wrapped, nullptr, reinterpret_cast<void**>(&reply), nullptr);
    // finish_reply runs whatever the status, so a reply record that comes with a failure is still
    // freed.
    finish_reply(reply, output, when, status);
    return status;
}

int text_in(rcComm_t* conn, int number, const char* input)
{
    if (!input) {
        return SYS_INVALID_INPUT_PARAM;
    }
    bytesBuf_t wrapped = wrap_text(input);
    // No output is requested, so there is no reply record to release.
    return procApiRequest(conn, number, &wrapped, nullptr, nullptr, nullptr);
}

int object_in_text_out(rcComm_t* conn, int number, dataObjInp_t* input, char** output, hand_over when)
{
    // The same checks as the text calls, but the input record is sent directly, with no wrapping.
    if (!input || !output) {
        return SYS_INVALID_INPUT_PARAM;
    }
    bytesBuf_t* reply = nullptr;
    const int status = procApiRequest(conn, number, input, nullptr, reinterpret_cast<void**>(&reply), nullptr);
    finish_reply(reply, output, when, status);
    return status;
}

} // namespace

extern "C" {

int rc_get_file_descriptor_info(rcComm_t* conn, const char* json_input, char** json_output)
{
    // Text is handed over only when the status is exactly 0.
    return text_in_text_out(conn, rc_get_file_descriptor_info_AN, json_input, json_output, hand_over::on_success);
}

int rc_atomic_apply_metadata_operations(rcComm_t* conn, const char* json_input, char** json_output)
{
    // The text is handed over even with a negative status, so the caller can receive a document
    // together with an error.
    return text_in_text_out(conn, rc_atomic_apply_metadata_operations_AN, json_input, json_output, hand_over::always);
}

int rc_atomic_apply_acl_operations(rcComm_t* conn, const char* json_input, char** json_output)
{
    return text_in_text_out(conn, rc_atomic_apply_acl_operations_AN, json_input, json_output, hand_over::always);
}

int rc_data_object_finalize(rcComm_t* conn, const char* json_input, char** json_output)
{
    return text_in_text_out(conn, rc_data_object_finalize_AN, json_input, json_output, hand_over::always);
}

int rc_replica_close(rcComm_t* conn, const char* json_input)
{
    return text_in(conn, rc_replica_close_AN, json_input);
}

int rc_touch(rcComm_t* conn, const char* json_input)
{
    return text_in(conn, rc_touch_AN, json_input);
}

int rc_replica_open(rcComm_t* conn, dataObjInp_t* dataObjInp, char** json_output)
{
    // Text is handed over only for a status of 3 or more.
    return object_in_text_out(conn, rc_replica_open_AN, dataObjInp, json_output, hand_over::on_descriptor);
}

int rc_register_physical_path(rcComm_t* conn, dataObjInp_t* dataObjInp, char** json_output)
{
    return object_in_text_out(conn, rc_register_physical_path_AN, dataObjInp, json_output, hand_over::always);
}

// The caller's buffer is sent unchanged, with no NUL added or checked, unlike the text calls.
int rc_data_object_modify_info(rcComm_t* conn, bytesBuf_t* input)
{
    if (!input) {
        return SYS_INVALID_INPUT_PARAM;
    }
    return procApiRequest(conn, rc_data_object_modify_info_AN, input, nullptr, nullptr, nullptr);
}

} // extern "C"
