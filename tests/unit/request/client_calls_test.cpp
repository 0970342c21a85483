// The client call family: every member reaches its API with its arguments,
// and the members with work of their own do it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <tevra/client_api.h>
#include <tevra/error_codes.h>

#include "runtime/pack/instruction.hpp"
#include "scripted_peer.hpp"

namespace {

using tevra::test::scripted_peer;

// The client tables are prepared once for the suite, before any member is called.
class ClientCalls : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { tevra::test::prepare_client_tables(); }
};

// Zeroed storage large enough for any input record, so that every member can
// be called the same way whatever its input type.
struct zero_input {
    // 1 << 17 is 131072 zeroed bytes, and each input type of the list must fit in them. The
    // 16-byte alignment lets as<T>() give a properly aligned pointer for any of those types.
    alignas(16) char bytes[1 << 17] = {};
    template <typename T>
    T* as()
    {
        // Gives a typed view of the same zeroed bytes; nothing is constructed or copied.
        return reinterpret_cast<T*>(bytes);
    }
};

struct family_member {
    const char* name;
    int number;
    // Set for members whose shape is SPECIAL; their call is empty and the generic tests skip them.
    bool special;
    // Calls the member with zeroed input; null for hand-written members.
    std::function<int(rcComm_t*)> call;
};

// Each CALL_ shape builds a lambda that passes zeroed input and empty outputs in that shape's
// argument order. All shapes take the same three parameters, even unused ones, so that MEMBER can
// choose one by token pasting.
#define CALL_IN(name, In, Out) [](rcComm_t* c) { zero_input z; return name(c, z.as<In>()); }
#define CALL_IN_BS(name, In, Out)                                                                                    \
    [](rcComm_t* c) {                                                                                                \
        zero_input z;                                                                                                \
        bytesBuf_t bs{};                                                                                             \
        return name(c, z.as<In>(), &bs);                                                                             \
    }
// The output pointer starts null, and any result left in it by the call is not freed here.
#define CALL_IN_OUT(name, In, Out)                                                                                   \
    [](rcComm_t* c) {                                                                                                \
        zero_input z;                                                                                                \
        Out* out = nullptr;                                                                                          \
        return name(c, z.as<In>(), &out);                                                                            \
    }
#define CALL_IN_BSOUT(name, In, Out)                                                                                 \
    [](rcComm_t* c) {                                                                                                \
        zero_input z;                                                                                                \
        bytesBuf_t out{};                                                                                            \
        return name(c, z.as<In>(), &out);                                                                            \
    }
#define CALL_IN_BS_OUT(name, In, Out)                                                                                \
    [](rcComm_t* c) {                                                                                                \
        zero_input z;                                                                                                \
        bytesBuf_t bs{};                                                                                             \
        Out* out = nullptr;                                                                                          \
        return name(c, z.as<In>(), &bs, &out);                                                                       \
    }
// Shape for members with no input record: only the connection and the output address are passed.
#define CALL_OUT(name, In, Out)                                                                                      \
    [](rcComm_t* c) {                                                                                                \
        Out* out = nullptr;                                                                                          \
        return name(c, &out);                                                                                        \
    }
// Yields an empty std::function, which the special flag guards against calling.
#define CALL_SPECIAL(name, In, Out) nullptr
// Maps each shape token to its special flag. SPECIAL_IS_##shape in MEMBER resolves to one of
// these.
#define SPECIAL_IS_IN false
#define SPECIAL_IS_IN_BS false
#define SPECIAL_IS_IN_OUT false
#define SPECIAL_IS_IN_BSOUT false
#define SPECIAL_IS_IN_BS_OUT false
#define SPECIAL_IS_OUT false
#define SPECIAL_IS_SPECIAL true
// Stringifies the member's name and ends with a comma, so the list expands into one initializer
// per member.
#define MEMBER(shape, name, number, In, Out) {#name, number, SPECIAL_IS_##shape, CALL_##shape(name, In, Out)},

// TEVRA_CLIENT_CALL_LIST applies MEMBER to every client call, giving one entry per member.
const family_member family[] = {TEVRA_CLIENT_CALL_LIST(MEMBER)};

// Each member's number must be found in the API table. set::insert returns false in second for a
// repeated number, which flags a duplicate.
TEST_F(ClientCalls, EveryMembersNumberIsInTheApiTable)
{
    std::set<int> numbers;
    for (const family_member& m : family) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(m.number, apiTableLookup(m.number));
        EXPECT_TRUE(numbers.insert(m.number).second) << "number used twice";
    }
}

// Special members are skipped because their call is empty. Each plain call gets exactly one reply
// with status 0 and must return 0. It must also have sent one request whose intInfo is its number.
TEST_F(ClientCalls, EveryPlainMemberSendsItsNumberAndItsInput)
{
    for (const family_member& m : family) {
        if (m.special) {
            continue;
        }
        SCOPED_TRACE(m.name);
        scripted_peer peer;
        peer.play([](scripted_peer& p) {
            p.read_request();
            p.reply(0);
        });
        EXPECT_EQ(0, m.call(peer.conn()));
        peer.stop();
        // Requests are read only after stop.
        ASSERT_EQ(1u, peer.requests().size());
        EXPECT_EQ(m.number, peer.requests()[0].header.intInfo);
    }
}

// Wraps the first request's bytes in a bytesBuf_t without copying them and unpacks with the native
// protocol. A failed unpack is reported through EXPECT and gives null. The caller frees the
// result.
template <typename T>
T* unpack_request(scripted_peer& peer, const char* instruction)
{
    bytesBuf_t packed{static_cast<int>(peer.requests().at(0).structure.size()),
                      peer.requests().at(0).structure.data()};
    void* out = nullptr;
    EXPECT_EQ(0, unpack_struct(&packed, &out, instruction, GrixPackTable, NATIVE_PROT, nullptr));
    return static_cast<T*>(out);
}

// Status 0 must copy the reply's statistics into the connection (numThreads 3, bytesWritten 4096).
// Status -312000 must reset both to 0. The call must also mark the two inputs COPY_SRC and
// COPY_DEST even though the caller passed them zeroed.
TEST_F(ClientCalls, TransferStatisticsFollowTheOutcome)
{
    struct stat_case {
        int status;
        int64_t expected_bytes;
    };
    for (const stat_case& c : {stat_case{0, 4096}, stat_case{-312000, 0}}) {
        SCOPED_TRACE(c.status);
        scripted_peer peer;
        peer.play([&c](scripted_peer& p) {
            p.read_request();
            transferStat_t stat{3, 0, 4096};
            p.reply(c.status, &stat, "TransferStat_PI");
        });
        // Preset to non-zero values so that both the overwrite and the reset are visible.
        peer.conn()->transStat = transferStat_t{9, 9, 999};
        dataObjCopyInp_t copy{};
        EXPECT_EQ(c.status, rcDataObjCopy(peer.conn(), &copy));
        peer.stop();
        EXPECT_EQ(c.expected_bytes, peer.conn()->transStat.bytesWritten);
        EXPECT_EQ(c.status == 0 ? 3 : 0, peer.conn()->transStat.numThreads);

        auto* sent = unpack_request<dataObjCopyInp_t>(peer, "DataObjCopyInp_PI");
        ASSERT_NE(nullptr, sent);
        EXPECT_EQ(COPY_SRC, sent->srcDataObjInp.oprType);
        EXPECT_EQ(COPY_DEST, sent->destDataObjInp.oprType);
        freePackedStruct(sent, "DataObjCopyInp_PI", GrixPackTable);
    }
}

// The caller's input is zeroed, so the operation type found in the sent request must come from the
// call itself: REPLICATE_OPR under number 695 and PHYMV_OPR under 697.
TEST_F(ClientCalls, ReplicateAndPhysicalMoveSetTheirOperationTypes)
{
    struct opr_case {
        int (*call)(rcComm_t*, dataObjInp_t*);
        int number;
        int opr_type;
    };
    for (const opr_case& c : {opr_case{rcDataObjRepl, 695, REPLICATE_OPR}, opr_case{rcDataObjPhymv, 697, PHYMV_OPR}}) {
        SCOPED_TRACE(c.number);
        scripted_peer peer;
        peer.play([](scripted_peer& p) {
            p.read_request();
            p.reply(0);
        });
        dataObjInp_t input{};
        EXPECT_EQ(0, c.call(peer.conn(), &input));
        peer.stop();
        EXPECT_EQ(c.number, peer.requests().at(0).header.intInfo);
        auto* sent = unpack_request<dataObjInp_t>(peer, "DataObjInp_PI");
        ASSERT_NE(nullptr, sent);
        EXPECT_EQ(c.opr_type, sent->oprType);
        freePackedStruct(sent, "DataObjInp_PI", GrixPackTable);
    }
}

// A zeroed record whose path is copied with snprintf, which truncates to the field size; next is
// left null.
dataObjInfo_t named_replica(const char* path)
{
    dataObjInfo_t info{};
    std::snprintf(info.objPath, sizeof info.objPath, "%s", path);
    return info;
}

// b sits in the middle of a→b→c. Only b may be sent, with next null, and the list must be linked
// as before afterwards. The reply links a second record, yet the output must come back with next
// null.
TEST_F(ClientCalls, RegDataObjSendsOneRecordAndKeepsTheList)
{
    scripted_peer peer;
    peer.play([](scripted_peer& p) {
        p.read_request();
        // second lives on the script's stack and is used only while p.reply packs the reply.
        dataObjInfo_t second = named_replica("/z/extra");
        dataObjInfo_t reply = named_replica("/z/b");
        reply.next = &second;
        p.reply(0, &reply, "DataObjInfo_PI");
    });
    dataObjInfo_t a = named_replica("/z/a");
    dataObjInfo_t b = named_replica("/z/b");
    dataObjInfo_t c = named_replica("/z/c");
    a.next = &b;
    b.next = &c;
    dataObjInfo_t* out = nullptr;
    EXPECT_EQ(0, rcRegDataObj(peer.conn(), &b, &out));
    peer.stop();
    EXPECT_EQ(&b, a.next);
    EXPECT_EQ(&c, b.next);
    ASSERT_NE(nullptr, out);
    EXPECT_STREQ("/z/b", out->objPath);
    EXPECT_EQ(nullptr, out->next);
    freePackedStruct(out, "DataObjInfo_PI", GrixPackTable);

    auto* sent = unpack_request<dataObjInfo_t>(peer, "DataObjInfo_PI");
    ASSERT_NE(nullptr, sent);
    EXPECT_STREQ("/z/b", sent->objPath);
    EXPECT_EQ(nullptr, sent->next);
    freePackedStruct(sent, "DataObjInfo_PI", GrixPackTable);
}

// The script answers two requests in order: first rcRegReplica's, then rcModDataObjMeta's. Both
// calls must leave each next link as it was. Only the first request, RegReplica_PI, is unpacked to
// check that both records went out with next null.
TEST_F(ClientCalls, RegReplicaAndModMetaRestoreTheirLinks)
{
    scripted_peer peer;
    peer.play([](scripted_peer& p) {
        p.read_request();
        p.reply(0);
        p.read_request();
        p.reply(0);
    });
    dataObjInfo_t src = named_replica("/z/src"), src_next = named_replica("/z/src2");
    dataObjInfo_t dest = named_replica("/z/dest"), dest_next = named_replica("/z/dest2");
    src.next = &src_next;
    dest.next = &dest_next;
    regReplica_t reg{};
    reg.srcDataObjInfo = &src;
    reg.destDataObjInfo = &dest;
    EXPECT_EQ(0, rcRegReplica(peer.conn(), &reg));
    keyValPair_t params{};
    // Aggregate order is the record first, then the parameter pairs.
    modDataObjMeta_t mod{&src, &params};
    EXPECT_EQ(0, rcModDataObjMeta(peer.conn(), &mod));
    peer.stop();
    EXPECT_EQ(&src_next, src.next);
    EXPECT_EQ(&dest_next, dest.next);

    auto* sent = unpack_request<regReplica_t>(peer, "RegReplica_PI");
    ASSERT_NE(nullptr, sent);
    ASSERT_NE(nullptr, sent->srcDataObjInfo);
    EXPECT_EQ(nullptr, sent->srcDataObjInfo->next);
    EXPECT_EQ(nullptr, sent->destDataObjInfo->next);
    freePackedStruct(sent, "RegReplica_PI", GrixPackTable);
}

// The connection is null throughout, and each call lacks one required text, input or output. Every
// call must return SYS_INVALID_INPUT_PARAM, and out must stay null.
TEST_F(ClientCalls, TextCallsRefuseMissingArguments)
{
    char* out = nullptr;
    dataObjInp_t input{};
    const std::function<int()> calls[] = {
        [&] { return rc_get_file_descriptor_info(nullptr, nullptr, &out); },
        [&] { return rc_get_file_descriptor_info(nullptr, "{}", nullptr); },
        [&] { return rc_atomic_apply_metadata_operations(nullptr, nullptr, &out); },
        [&] { return rc_atomic_apply_acl_operations(nullptr, "{}", nullptr); },
        [&] { return rc_data_object_finalize(nullptr, nullptr, &out); },
        [&] { return rc_replica_close(nullptr, nullptr); },
        [&] { return rc_touch(nullptr, nullptr); },
        [&] { return rc_replica_open(nullptr, nullptr, &out); },
        [&] { return rc_replica_open(nullptr, &input, nullptr); },
        [&] { return rc_register_physical_path(nullptr, &input, nullptr); },
        [&] { return rc_data_object_modify_info(nullptr, nullptr); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(SYS_INVALID_INPUT_PARAM, call());
    }
    EXPECT_EQ(nullptr, out);
}

// "{}" must travel as 3 bytes, the two characters and their NUL.
TEST_F(ClientCalls, TouchSendsTheTextWithItsNul)
{
    scripted_peer peer;
    peer.play([](scripted_peer& p) {
        p.read_request();
        p.reply(0);
    });
    EXPECT_EQ(0, rc_touch(peer.conn(), "{}"));
    peer.stop();
    auto* sent = unpack_request<bytesBuf_t>(peer, "BinBytesBuf_PI");
    ASSERT_NE(nullptr, sent);
    EXPECT_EQ(3, sent->len);
    EXPECT_EQ(0, std::memcmp(sent->buf, "{}", 3));
    freePackedStruct(sent, "BinBytesBuf_PI", GrixPackTable);
}

// Each call has its own rule for handing over the text. Descriptor info does so only on success,
// while the metadata and finalize calls do so even on failure. The test frees out either way;
// free(nullptr) does nothing.
TEST_F(ClientCalls, TextRepliesAreHandedOverByEachCallsRule)
{
    using text_call = int (*)(rcComm_t*, const char*, char**);
    struct reply_case {
        const char* what;
        text_call call;
        int status;
        bool handed_over;
    };
    const reply_case cases[] = {
        {"descriptor info, success", rc_get_file_descriptor_info, 0, true},
        {"descriptor info, failure", rc_get_file_descriptor_info, -3, false},
        {"metadata, failure", rc_atomic_apply_metadata_operations, -3, true},
        {"acl, success", rc_atomic_apply_acl_operations, 0, true},
        {"finalize, failure", rc_data_object_finalize, -808000, true},
    };
    for (const reply_case& c : cases) {
        SCOPED_TRACE(c.what);
        scripted_peer peer;
        peer.play([&c](scripted_peer& p) {
            p.read_request();
            // Without its NUL: the caller must still get a terminated text.
            char text[] = "{\"ok\":1}";
            // len is 8, the characters without the NUL, so the call must add the terminator
            // itself.
            bytesBuf_t reply{static_cast<int>(std::strlen(text)), text};
            p.reply(c.status, &reply, "BinBytesBuf_PI");
        });
        char* out = nullptr;
        EXPECT_EQ(c.status, c.call(peer.conn(), "{}", &out));
        if (c.handed_over) {
            ASSERT_NE(nullptr, out);
            EXPECT_STREQ("{\"ok\":1}", out);
        }
        else {
            EXPECT_EQ(nullptr, out);
        }
        free(out);
    }
}

// Status 3 must hand the text over and status 0 must not; the check ties out to status >= 3.
TEST_F(ClientCalls, ReplicaOpenHandsTheTextOverOnlyWithADescriptor)
{
    for (int status : {3, 0}) {
        SCOPED_TRACE(status);
        scripted_peer peer;
        peer.play([status](scripted_peer& p) {
            p.read_request();
            char text[] = "{}";
            // 3 bytes, so the NUL is included this time.
            bytesBuf_t reply{3, text};
            p.reply(status, &reply, "BinBytesBuf_PI");
        });
        dataObjInp_t input{};
        char* out = nullptr;
        EXPECT_EQ(status, rc_replica_open(peer.conn(), &input, &out));
        EXPECT_EQ(status >= 3, out != nullptr);
        free(out);
    }
}

// The calls whose output is a text take the address of the caller's text
// pointer and hand it a NUL-terminated text the caller frees.
TEST_F(ClientCalls, TextOutputCallsFillTheCallersPointer)
{
    struct text_output_case {
        const char* name;
        int number;
        std::function<int(rcComm_t*, char**)> call;
    };
    // Static, so the captureless lambdas below can use these records without capturing them.
    static ruleExecSubmitInp_t rule{};
    static dataObjInp_t object{};
    const text_output_case cases[] = {
        {"rcRuleExecSubmit", 623, [](rcComm_t* c, char** out) { return rcRuleExecSubmit(c, &rule, out); }},
        {"rcDataObjChksum", 629, [](rcComm_t* c, char** out) { return rcDataObjChksum(c, &object, out); }},
        {"rcGetHostForPut", 686, [](rcComm_t* c, char** out) { return rcGetHostForPut(c, &object, out); }},
        {"rcGetHostForGet", 694, [](rcComm_t* c, char** out) { return rcGetHostForGet(c, &object, out); }},
    };
    for (const text_output_case& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_peer peer;
        peer.play([](scripted_peer& p) {
            p.read_request();
            // The reply is a plain string packed with STR_PI, and each call must return it as a
            // new NUL-terminated text.
            p.reply(0, "sha2:answer", "STR_PI");
        });
        char* text = nullptr;
        EXPECT_EQ(0, c.call(peer.conn(), &text));
        peer.stop();
        EXPECT_EQ(c.number, peer.requests().at(0).header.intInfo);
        ASSERT_NE(nullptr, text);
        EXPECT_STREQ("sha2:answer", text);
        free(text);
    }
}

// Both records of these calls are our own layout ("GeneralUpdateInp_PI",
// "CollEnt_PI"): the request packs and the reply unpacks in both protocols.
TEST_F(ClientCalls, GeneralUpdateAndReadCollectionRecordsTravel)
{
    // The same request must pack and unpack in both protocols, since the peer is built for each
    // one.
    for (const TevraProtocol protocol : {NATIVE_PROT, XML_PROT}) {
        SCOPED_TRACE(protocol);
        scripted_peer peer(protocol);
        peer.play([](scripted_peer& p) {
            p.read_request();
            p.reply(0);
        });
        genQueryInp_t owner{}; // frees the pairs
        // The two pairs carry indexes 401 and 403; the second value has '<' and '>', which must
        // come back unchanged in XML as well.
        addInxVal(&owner.sqlCondInp, 401, "10042");
        addInxVal(&owner.sqlCondInp, 403, "a <name>");
        generalUpdateInp_t update{};
        update.type = GENERAL_UPDATE_INSERT;
        // A shallow copy: update shares owner's arrays, so clearGenQueryInp(&owner) frees them,
        // and update is not used after that.
        update.values = owner.sqlCondInp;
        EXPECT_EQ(0, rcGeneralUpdate(peer.conn(), &update));
        peer.stop();
        clearGenQueryInp(&owner);
        const std::string& structure = peer.requests().at(0).structure;
        // Wraps the stored request without copying it; const_cast is needed because buf is not a
        // const pointer.
        bytesBuf_t packed{static_cast<int>(structure.size()), const_cast<char*>(structure.data())};
        void* sent = nullptr;
        ASSERT_EQ(0, unpack_struct(&packed, &sent, "GeneralUpdateInp_PI", GrixPackTable, protocol, nullptr));
        const auto* got = static_cast<generalUpdateInp_t*>(sent);
        EXPECT_EQ(GENERAL_UPDATE_INSERT, got->type);
        ASSERT_EQ(2, got->values.len);
        EXPECT_EQ(403, got->values.inx[1]);
        EXPECT_STREQ("a <name>", got->values.value[1]);
        freePackedStruct(sent, "GeneralUpdateInp_PI", GrixPackTable);
    }

    // An entry laid out by the engine's own view of "CollEnt_PI"; what the
    // client unpacks must pack back to the same bytes.
    const tevra::pack::instruction* inst = nullptr;
    // The engine's view gives the record's size and each field's offset, so the entry is built
    // without naming collEnt_t members.
    ASSERT_EQ(0, tevra::pack::find_instruction("CollEnt_PI", GrixPackTable, &inst));
    // Rounds the size up to 8-byte words and adds one, zero-filled. A size of 100 gives (100 + 7)
    // / 8 + 1 = 14 words, or 112 bytes. The uint64 storage keeps the 64-bit and pointer fields
    // aligned.
    std::vector<std::uint64_t> storage((inst->size + 7) / 8 + 1, 0);
    char* entry = reinterpret_cast<char*>(storage.data());
    const int data_object = 1;
    const int64_t size = 123456789012LL;
    char name[] = "report.txt";
    char owner[] = "alice";
    // Fields 0, 4, 6 and 14 receive the int, the 64-bit size and the two text pointers. Every
    // other field stays zero.
    std::memcpy(entry + inst->fields[0].offset, &data_object, sizeof data_object);
    std::memcpy(entry + inst->fields[4].offset, &size, sizeof size);
    char* texts[] = {name, owner};
    std::memcpy(entry + inst->fields[6].offset, &texts[0], sizeof(char*));
    std::memcpy(entry + inst->fields[14].offset, &texts[1], sizeof(char*));
    for (const TevraProtocol protocol : {NATIVE_PROT, XML_PROT}) {
        SCOPED_TRACE(protocol);
        scripted_peer peer(protocol);
        // Only the pointer is captured. storage outlives each peer because stop runs inside the
        // iteration.
        peer.play([entry](scripted_peer& p) {
            p.read_request();
            p.reply(0, entry, "CollEnt_PI");
        });
        int handle = 3;
        collEnt_t* out = nullptr;
        EXPECT_EQ(0, rcReadCollection(peer.conn(), &handle, &out));
        peer.stop();
        ASSERT_NE(nullptr, out);
        const char* got = reinterpret_cast<const char*>(out);
        int64_t got_size = 0;
        std::memcpy(&got_size, got + inst->fields[4].offset, sizeof got_size);
        EXPECT_EQ(size, got_size);
        const char* got_name = nullptr;
        std::memcpy(&got_name, got + inst->fields[6].offset, sizeof got_name);
        ASSERT_NE(nullptr, got_name);
        EXPECT_STREQ("report.txt", got_name);
        bytesBuf_t* expected = nullptr;
        bytesBuf_t* again = nullptr;
        // Packing the original and the unpacked copy in the same protocol must give identical
        // bytes, which checks every field and not only the two read back.
        ASSERT_EQ(0, pack_struct(entry, &expected, "CollEnt_PI", GrixPackTable, 0, protocol, nullptr));
        ASSERT_EQ(0, pack_struct(out, &again, "CollEnt_PI", GrixPackTable, 0, protocol, nullptr));
        EXPECT_EQ(std::string(static_cast<char*>(expected->buf), expected->len),
                  std::string(static_cast<char*>(again->buf), again->len));
        freeBBuf(expected);
        freeBBuf(again);
        freePackedStruct(out, "CollEnt_PI", GrixPackTable);
    }
}

// The status travels as an INT_PI body. Unpacking gives a single allocated int, which is freed
// with free.
TEST_F(ClientCalls, OprCompleteSendsItsStatus)
{
    scripted_peer peer;
    peer.play([](scripted_peer& p) {
        p.read_request();
        p.reply(0);
    });
    EXPECT_EQ(0, rcOprComplete(peer.conn(), -310000));
    peer.stop();
    auto* sent = unpack_request<int>(peer, "INT_PI");
    ASSERT_NE(nullptr, sent);
    EXPECT_EQ(-310000, *sent);
    free(sent);
}

// The expected text shows the condition lines reuse the "sel inx" and "sel val" labels and wrap
// each value in colons.
TEST_F(ClientCalls, PrintGenQIListsColumnsAndConditions)
{
    genQueryInp_t query{};
    query.maxRows = 50;
    addInxIval(&query.selectInp, 403, 1);
    addInxVal(&query.sqlCondInp, 501, "= '/z/home'");
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, printGenQI(&query));
    EXPECT_EQ("maxRows=50\nsel len=1\nsel inx [0]=403\nsel val [0]=1\nsqlCond len=1\n"
              "sel inx [0]=501\nsel val [0]=:= '/z/home':\n",
              testing::internal::GetCapturedStdout());
    clearGenQueryInp(&query);
}

} // namespace
