// Writes the seed corpus of the session fuzz target: request sequences a
// real client sends (puts and gets in the request, the open-object calls,
// collections, checksums, reports, the plug-in API, an unserved API, bulk
// uploads, listings, tickets), each
// in both protocols for the admin and for an ordinary user.
// Usage: make_session_corpus DIR
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <vector>

#include <api_hello/hello_api.h>
#include <tevra/api_structs.h>
#include <tevra/condition_keywords.h>
#include <tevra/gen_query.h>
#include <tevra/key_value.h>
#include <tevra/misc_structs.h>
#include <tevra/pack.h>
#include <tevra/query_columns.h>

#include "../integration/support/attribute_table.hpp"
#include "session_fuzzer.hpp"

namespace {

using tevra::fuzz::session_frame;

// Pack instructions for the hello plug-in's input and output, ended by the PACK_TABLE_END_PI
// entry; catalog_and_reports packs its hello input against this table instead of the default one.
const packInstruct_t hello_table[] = {
    {HELLO_INP_PI, HELLO_INP_PI_TEXT, nullptr},
    {HELLO_OUT_PI, HELLO_OUT_PI_TEXT, nullptr},
    {PACK_TABLE_END_PI, nullptr, nullptr},
};

std::string packed(const void* value, const char* instruction, TevraProtocol protocol,
                   const packInstruct_t* table = GrixPackTable) {
    bytesBuf_t* out = nullptr;
    // A packing failure yields an empty string, which then goes into the frame as an empty payload
    // rather than stopping the run.
    if (pack_struct(value, &out, instruction, table, 0, protocol, nullptr) < 0) {
        return {};
    }
    std::string bytes(static_cast<const char*>(out->buf), static_cast<size_t>(out->len));
    // The packed bytes are copied before freeBBuf releases the buffer.
    freeBBuf(out);
    return bytes;
}

// A DataObjInp for path with keywords, packed.
std::string object_input(const std::string& path, TevraProtocol protocol, std::vector<const char*> keywords = {},
                         int64_t size = 0, int open_flags = 0) {
    dataObjInp_t inp{};
    // snprintf truncates a path longer than objPath instead of overflowing it.
    std::snprintf(inp.objPath, sizeof(inp.objPath), "%s", path.c_str());
    inp.dataSize = size;
    inp.openFlags = open_flags;
    for (const char* k : keywords) {
        // Keywords act as flags and each is added with an empty value; clearKeyVal below frees
        // them once the input is packed.
        addKeyVal(&inp.condInput, k, "");
    }
    std::string bytes = packed(&inp, "DataObjInp_PI", protocol);
    clearKeyVal(&inp.condInput);
    return bytes;
}

std::string opened_input(TevraProtocol protocol, int descriptor, int len = 0, int64_t offset = 0) {
    openedDataObjInp_t in{};
    // The descriptor is written into the seed as given, not taken from a reply, because the corpus
    // is made without a server.
    in.l1descInx = descriptor;
    in.len = len;
    in.offset = offset;
    return packed(&in, "OpenedDataObjInp_PI", protocol);
}

std::string int_input(TevraProtocol protocol, int value) {
    return packed(&value, "INT_PI", protocol);
}

using sequence = std::string (*)(TevraProtocol, const std::string& home);

std::string put_and_get(TevraProtocol p, const std::string& home) {
    const std::string path = home + "/seed-put";
    const std::string bytes = "hello, grid";
    // dataSize is set to the payload length, 11 bytes, so the input agrees with the bytes sent
    // with the frame.
    return session_frame(606, object_input(path, p, {DATA_INCLUDED_KW, FORCE_FLAG_KW, REG_CHKSUM_KW},
                                           static_cast<int64_t>(bytes.size())),
                         bytes) +
           session_frame(608, object_input(path, p)) + session_frame(633, object_input(path, p)) +
           session_frame(629, object_input(path, p, {VERIFY_CHKSUM_KW})) + session_frame(615, object_input(path, p));
}

std::string open_object_calls(TevraProtocol p, const std::string& home) {
    const std::string path = home + "/seed-open";
    const std::string bytes(3000, 'x');
    // The 3000-byte payload matches len; later frames pass offset 100 and then len 500, and the
    // second open adds O_WRONLY before a 10-byte frame.
    return session_frame(601, object_input(path, p, {FORCE_FLAG_KW})) +
           session_frame(676, opened_input(p, 3, static_cast<int>(bytes.size())), bytes) +
           session_frame(674, opened_input(p, 3, 0, 100)) + session_frame(675, opened_input(p, 3, 500)) +
           session_frame(673, opened_input(p, 3)) +
           session_frame(602, object_input(path, p, {FORCE_FLAG_KW}, 0, O_WRONLY)) +
           session_frame(676, opened_input(p, 3, 10), std::string(10, 'y')) + session_frame(673, opened_input(p, 3));
}

std::string transfer_over_the_connection(TevraProtocol p, const std::string& home) {
    const std::string path = home + "/seed-large";
    // The declared size, 40 << 20 = 41943040 bytes, is far above the 4096 bytes actually sent; the
    // int frames carry 3 and then -1.
    return session_frame(606, object_input(path, p, {FORCE_FLAG_KW}, 40 << 20)) +
           session_frame(676, opened_input(p, 3, 4096), std::string(4096, 'z')) + session_frame(626, int_input(p, 3)) +
           session_frame(608, object_input(path, p)) + session_frame(626, int_input(p, -1));
}

// Two overwrites of one object left open when the session ends: both are
// kept as partial uploads in turn.
std::string unfinished_overwrites(TevraProtocol p, const std::string& home) {
    const std::string path = home + "/seed-unfinished";
    // Descriptors 3 and 4 receive 100 'a' and 200 'b' bytes, and no later frame names either, so
    // both are still open when the input ends.
    return session_frame(606, object_input(path, p, {DATA_INCLUDED_KW, FORCE_FLAG_KW}, 3), "abc") +
           session_frame(601, object_input(path, p, {FORCE_FLAG_KW})) +
           session_frame(601, object_input(path, p, {FORCE_FLAG_KW})) +
           session_frame(676, opened_input(p, 3, 100), std::string(100, 'a')) +
           session_frame(676, opened_input(p, 4, 200), std::string(200, 'b'));
}

std::string catalog_and_reports(TevraProtocol p, const std::string& home) {
    collInp_t coll{};
    std::snprintf(coll.collName, sizeof(coll.collName), "%s/seed-dir/sub", home.c_str());
    // The collection lies two levels below home; the keyword list is cleared as soon as the input
    // is packed.
    addKeyVal(&coll.condInput, RECURSIVE_OPR_KW, "");
    const std::string coll_bytes = packed(&coll, "CollInpNew_PI", p);
    clearKeyVal(&coll.condInput);
    helloInp_t hello{42, "seed"};
    // Several frames carry an empty payload, so the sequence also covers calls made with no input.
    return session_frame(681, coll_bytes) + session_frame(633, object_input(home + "/seed-dir", p)) +
           session_frame(700, "") + session_frame(10215, "") + session_frame(10216, "") + session_frame(10205, "") +
           session_frame(10204, "") + session_frame(1300, packed(&hello, HELLO_INP_PI, p, hello_table)) +
           session_frame(9999, "");
}

// Bulk upload, listing page by page, tickets, collection removal and the
// host questions.
std::string namespace_calls(TevraProtocol p, const std::string& home) {
    const std::string coll = home + "/seed-bulk";
    collInp_t mk{};
    std::snprintf(mk.collName, sizeof(mk.collName), "%s", coll.c_str());
    const std::string coll_bytes = packed(&mk, "CollInpNew_PI", p);

    bulkOprInp_t bulk{};
    std::snprintf(bulk.objPath, sizeof(bulk.objPath), "%s", coll.c_str());
    tevra_test::attribute_table table;
    // Each column holds one value per object. Modes 420 and 384 are 0644 and 0600 in octal, and
    // the end offsets 3 and 8 split the payload "abcdefgh" into "abc" for a and "defgh" for b.
    table.add_column(COL_DATA_NAME, {coll + "/a", coll + "/b"});
    table.add_column(COL_DATA_MODE, {"420", "384"});
    table.add_column(COL_BULK_DATA_END_OFFSET, {"3", "8"});
    bulk.attriArray = table.out;
    addKeyVal(&bulk.condInput, REG_CHKSUM_KW, "");
    addKeyVal(&bulk.condInput, FORCE_FLAG_KW, "");
    const std::string bulk_bytes = packed(&bulk, "BulkOprInp_PI", p);
    clearKeyVal(&bulk.condInput);
    // Once packed, bulk stops pointing at the table's columns, so only the table keeps them.
    bulk.attriArray = genQueryOut_t{};

    // Each call builds, packs and frees its own query over names and sizes in coll; only the
    // continuation index and the row limit differ between the three calls below.
    auto query = [&](int continuation, int max_rows) {
        genQueryInp_t in{};
        in.maxRows = max_rows;
        in.continueInx = continuation;
        addInxIval(&in.selectInp, COL_DATA_NAME, 1);
        addInxIval(&in.selectInp, COL_DATA_SIZE, 1);
        addInxVal(&in.sqlCondInp, COL_COLL_NAME, ("= '" + coll + "'").c_str());
        addInxVal(&in.sqlCondInp, COL_DATA_NAME, "like '%'");
        std::string bytes = packed(&in, "GenQueryInp_PI", p);
        clearGenQueryInp(&in);
        return bytes;
    };
    auto ticket = [&](std::vector<std::string> args) {
        // Padding to six fills the unused arguments with empty strings, so every field points at a
        // valid string.
        args.resize(6);
        ticketAdminInp_t in{};
        char** fields[] = {&in.arg1, &in.arg2, &in.arg3, &in.arg4, &in.arg5, &in.arg6};
        // The fields point into args, which lives until the lambda returns, so they stay valid
        // while packed runs.
        for (size_t i = 0; i < args.size(); ++i) {
            *fields[i] = args[i].data();
        }
        return packed(&in, "ticketAdminInp_PI", p);
    };
    // coll_bytes is reused by the last frame, which names the same collection the first frame
    // made.
    return session_frame(681, coll_bytes) + session_frame(689, bulk_bytes, "abcdefgh") +
           session_frame(702, query(0, 1)) + session_frame(702, query(1, 1)) + session_frame(702, query(1, 0)) +
           session_frame(723, ticket({"create", "read", coll + "/a", "seed-ticket"})) +
           session_frame(723, ticket({"session", "seed-ticket"})) +
           session_frame(723, ticket({"delete", "seed-ticket"})) + session_frame(645, object_input(coll, p)) +
           session_frame(686, object_input(coll + "/a", p)) + session_frame(694, object_input(coll + "/a", p)) +
           session_frame(615, object_input(coll + "/a", p)) + session_frame(615, object_input(coll + "/b", p)) +
           session_frame(679, coll_bytes);
}

} // namespace

int main(int argc, char** argv) {
    // Any argument count other than one directory ends with status 2 before anything is written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::pair<const char*, sequence> sequences[] = {
        {"put-and-get", put_and_get},
        {"open-object-calls", open_object_calls},
        {"transfer-over-the-connection", transfer_over_the_connection},
        {"unfinished-overwrites", unfinished_overwrites},
        {"catalog-and-reports", catalog_and_reports},
        {"namespace-calls", namespace_calls},
    };
    // Six sequences, two protocols and two users give 24 seed files, with names such as
    // "put-and-get-xml-user".
    for (const auto& [name, make] : sequences) {
        for (const TevraProtocol protocol : {NATIVE_PROT, XML_PROT}) {
            for (const bool ordinary : {false, true}) {
                // The first byte of each seed carries the options: the XML flag and the
                // ordinary-user flag, or zero for the admin on the native protocol.
                const unsigned char options = (protocol == XML_PROT ? tevra::fuzz::session_xml : 0) |
                                              (ordinary ? tevra::fuzz::session_ordinary_user : 0);
                // The home passed to each sequence follows the user, so ordinary-user seeds work
                // under /demoZone/home/alice.
                const std::string home = std::string("/demoZone/home/") + (ordinary ? "alice" : "admin");
                const std::string input = std::string(1, static_cast<char>(options)) + make(protocol, home);
                std::ofstream out(dir + "/" + name + (protocol == XML_PROT ? "-xml" : "-native") +
                                      (ordinary ? "-user" : "-admin"),
                                  std::ios::binary);
                out << input;
                // The stream is checked after writing, so a failed open or write of any file stops
                // the run with status 1; files already written are left in place.
                if (!out) {
                    std::fprintf(stderr, "cannot write into %s\n", dir.c_str());
                    return 1;
                }
            }
        }
    }
    return 0;
}
