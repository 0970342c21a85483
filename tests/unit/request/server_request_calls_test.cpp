// Rule execution and synchronisation dialogues against a scripted server:
// what the client reports when the server names actions it must refuse.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <tevra/client_api.h>
#include <tevra/error_codes.h>
#include <tevra/ms_param_util.h>
#include <tevra/pack.h>

#include "scripted_peer.hpp"

namespace {

using tevra::test::scripted_peer;

// Fills the client API table once before the suite, as in the request engine tests.
class ServerRequestCalls : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { tevra::test::prepare_client_tables(); }
};

// The value an rcOprComplete request carried.
int reported_value(const tevra::test::seen_request& request)
{
    // Only checks that the recorded request is API 626; EXPECT_EQ records a mismatch and lets the
    // unpack go ahead.
    EXPECT_EQ(request.header.intInfo, 626);
    // Views the bytes the peer recorded, without a copy. The const_cast is needed only because
    // bytesBuf_t holds a non-const pointer.
    bytesBuf_t packed{static_cast<int>(request.structure.size()), const_cast<char*>(request.structure.data())};
    void* out = nullptr;
    // Unpacked as native because every peer in this file uses the default NATIVE_PROT. On failure,
    // 1 is returned, which none of the expected error codes equals, so a bad report fails the
    // caller's comparison.
    if (unpack_struct(&packed, &out, "INT_PI", nullptr, NATIVE_PROT, nullptr) < 0) {
        return 1;
    }
    // unpack_struct allocated the int, so it is read and then released with std::free.
    const int value = *static_cast<int*>(out);
    std::free(out);
    return value;
}

// An array with one action; type lets a test send a wrong one.
struct action_array {
    // Owned by this object; the destructor clears it with 1 as the second argument, and the test
    // relies on that to release the parameters and their inputs.
    msParamArray_t array{};
    action_array(const char* label, const char* type, const char* object, const char* key, const char* value)
    {
        // calloc zeroes condInput and the rest of the structure, so only objPath and the optional
        // keyword are set.
        auto* input = static_cast<dataObjInp_t*>(std::calloc(1, sizeof(dataObjInp_t)));
        std::snprintf(input->objPath, sizeof input->objPath, "%s", object);
        if (key) {
            addKeyVal(&input->condInput, key, value);
        }
        // Only a DataObjInp_MS_T label keeps the data-object input. Any other type frees it and
        // stores an int parameter of 5 under the label, giving the client an action whose
        // parameter it cannot use.
        if (std::strcmp(type, DataObjInp_MS_T) == 0) {
            addMsParam(&array, label, type, input, nullptr);
        }
        else {
            clearKeyVal(&input->condInput);
            std::free(input);
            addIntParamToArray(&array, label, 5);
        }
    }
    ~action_array() { clearMsParamArray(&array, 1); }
};

// Plays: action reply, the report and its answer, final reply 0.
void play_one_action(scripted_peer& peer, const msParamArray_t* array)
{
    // array is captured by pointer, so it must outlive the peer thread; callers keep it alive
    // until peer.stop(). The script reads the request and asks for a client action (with no
    // structure when array is null). It then reads the client's report, answers it with 0, and
    // sends the final reply 0.
    peer.play([array](scripted_peer& p) {
        p.read_request();
        p.reply(SYS_SVR_TO_CLI_MSI_REQUEST, array, array ? "MsParamArray_PI" : nullptr);
        p.read_request();
        p.reply(0);
        p.reply(0);
    });
}

// Four actions name a local path, or an object path, that leaves the allowed area: an absolute
// path, a parent-directory step, a symlink out to /etc, and an object ending in "..". Each must be
// reported as USER_FILE_DOES_NOT_EXIST, and rcExecMyRule still returns 0.
TEST_F(ServerRequestCalls, RuleActionsNamingLocalPathsOutsideTheAllowedAreaAreRefused)
{
    const std::string link = "server_request_link_out";
    // Removing any link left by an earlier run keeps symlink from failing with an existing name.
    unlink(link.c_str());
    ASSERT_EQ(symlink("/etc", link.c_str()), 0);
    struct row {
        const char* label;
        const char* local;
        const char* object;
    };
    const row rows[] = {
        {CL_GET_ACTION, "/etc/passwd", "/z/home/u/a"},
        {CL_PUT_ACTION, "../outside", "/z/home/u/a"},
        {CL_GET_ACTION, "server_request_link_out/passwd", "/z/home/u/a"},
        {CL_PUT_ACTION, nullptr, "/z/home/u/.."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.local ? r.local : r.object);
        // A row without a local path adds no LOCAL_PATH_KW, so only the object path is tested.
        action_array action(r.label, DataObjInp_MS_T, r.object, r.local ? LOCAL_PATH_KW : nullptr, r.local);
        scripted_peer peer;
        play_one_action(peer, &action.array);
        execMyRuleInp_t input{};
        msParamArray_t* out = nullptr;
        EXPECT_EQ(rcExecMyRule(peer.conn(), &input, &out), 0);
        peer.stop();
        // The two requests are the rule call and the report. A third would be a transfer the
        // refusal must prevent.
        ASSERT_EQ(peer.requests().size(), 2u) << "no transfer request may be made";
        EXPECT_EQ(reported_value(peer.requests()[1]), USER_FILE_DOES_NOT_EXIST);
        if (out) {
            freeMsParamArray(out);
        }
    }
    unlink(link.c_str());
}

// Both a reply with no structure and an action of the wrong type are run through the rule and the
// rsync entry points. Each call returns 0 and reports SYS_UNKNOWN_CLIENT_ACTION to the server.
TEST_F(ServerRequestCalls, ActionsWithoutAUsableParameterAreReportedAsUnknown)
{
    // A reply without a structure, and an action label whose type is not a
    // data-object input, are both "no action".
    action_array wrong_type(CL_PUT_ACTION, INT_MS_T, "/z/home/u/a", nullptr, nullptr);
    for (const msParamArray_t* array : {static_cast<const msParamArray_t*>(nullptr),
                                        static_cast<const msParamArray_t*>(&wrong_type.array)}) {
        for (bool rule : {true, false}) {
            SCOPED_TRACE(rule ? "rule" : "rsync");
            scripted_peer peer;
            play_one_action(peer, array);
            int status = 0;
            if (rule) {
                execMyRuleInp_t input{};
                msParamArray_t* out = nullptr;
                status = rcExecMyRule(peer.conn(), &input, &out);
                if (out) {
                    freeMsParamArray(out);
                }
            }
            else {
                dataObjInp_t input{};
                status = rcDataObjRsync(peer.conn(), &input);
            }
            peer.stop();
            EXPECT_EQ(status, 0);
            ASSERT_EQ(peer.requests().size(), 2u);
            EXPECT_EQ(reported_value(peer.requests()[1]), SYS_UNKNOWN_CLIENT_ACTION);
        }
    }
}

// The caller asked to sync to mine.txt, but the server's action names /tmp/elsewhere.
// rcDataObjRsync refuses it, reporting and returning USER_FILE_DOES_NOT_EXIST.
TEST_F(ServerRequestCalls, RsyncActionMustNameTheCallersOwnDestination)
{
    action_array action(CL_GET_ACTION, DataObjInp_MS_T, "/z/home/u/a", RSYNC_DEST_PATH_KW, "/tmp/elsewhere");
    scripted_peer peer;
    play_one_action(peer, &action.array);
    dataObjInp_t input{};
    addKeyVal(&input.condInput, RSYNC_DEST_PATH_KW, "mine.txt");
    // The refusal is the result even though the final reply says 0.
    EXPECT_EQ(rcDataObjRsync(peer.conn(), &input), USER_FILE_DOES_NOT_EXIST);
    peer.stop();
    ASSERT_EQ(peer.requests().size(), 2u);
    EXPECT_EQ(reported_value(peer.requests()[1]), USER_FILE_DOES_NOT_EXIST);
    // Frees the keyword storage addKeyVal allocated in condInput.
    clearKeyVal(&input.condInput);
}

// The server asks for a put or a get, but the caller's input has no destination keyword.
// rcDataObjRsync returns USER_INPUT_PATH_ERR, and only the first request reaches the peer.
TEST_F(ServerRequestCalls, RsyncTransferAskedWithoutDestinationMovesNothing)
{
    for (int asked : {SYS_SVR_TO_CLI_PUT_ACTION, SYS_SVR_TO_CLI_GET_ACTION}) {
        scripted_peer peer;
        peer.play([asked](scripted_peer& p) {
            p.read_request();
            p.reply(asked);
        });
        dataObjInp_t input{};
        EXPECT_EQ(rcDataObjRsync(peer.conn(), &input), USER_INPUT_PATH_ERR);
        peer.stop();
        EXPECT_EQ(peer.requests().size(), 1u);
    }
}

} // namespace
