// Writes the seed corpus of the unpack fuzz target: a few packed structures
// in both protocols. Usage: make_unpack_corpus DIR
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <tevra/api_structs.h>
#include <tevra/condition_keywords.h>
#include <tevra/pack.h>

#include "unpack_fuzzer.hpp"

namespace {

// Returns 1 without writing anything when name is not among the fuzzer's instruction names, and
// returns 1 at the first failed pack, so main can count failed seeds by summing the results.
int write_seed(const std::string& dir, const char* name, const void* value) {
    const auto& names = tevra::fuzz::unpack_instruction_names();
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return 1;
    // The position is taken in the same sorted list the fuzz target indexes, so the selector below
    // picks this instruction again when the seed is replayed.
    auto index = static_cast<unsigned>(it - names.begin());
    for (TevraProtocol protocol : {NATIVE_PROT, XML_PROT}) {
        bytesBuf_t* packed = nullptr;
        if (pack_struct(value, &packed, name, GrixPackTable, 0, protocol, nullptr) < 0) return 1;
        // The instruction index goes in the high bits and the protocol in the low bit, as the fuzz
        // target reads them: index 5 gives 10 for native and 11 for XML.
        char selector = static_cast<char>((index << 1) | (protocol == XML_PROT ? 1u : 0u));
        // Each protocol gets its own file, NAME.bin or NAME.xml, holding the selector byte
        // followed by the packed bytes.
        std::ofstream out(dir + "/" + name + (protocol == XML_PROT ? ".xml" : ".bin"), std::ios::binary);
        out.put(selector);
        out.write(static_cast<char*>(packed->buf), packed->len);
        freeBBuf(packed);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    int failures = 0;

    // One empty value and one holding characters that XML has to escape, so both protocols must
    // carry them through.
    char k0[] = FORCE_FLAG_KW, k1[] = RESC_NAME_KW, v0[] = "", v1[] = "demo&<resc>";
    char* keys[] = {k0, k1};
    char* values[] = {v0, v1};
    specColl_t spec{};
    spec.collClass = 3;
    std::strcpy(spec.collection, "/zone/home/u/tar");
    dataObjInp_t inp{};
    // The space and the quotes in the path test that packing keeps such characters unchanged.
    std::strcpy(inp.objPath, "/zone/home/u/file 'one'");
    inp.dataSize = 1 << 20;
    inp.specColl = &spec;
    // Two pairs, taken from the parallel keys and values arrays above.
    inp.condInput = {2, keys, values};
    failures += write_seed(dir, "DataObjInp_PI", &inp);

    int number = 7;
    msParam_t p0{}, p1{}, p2{};
    char l0[] = "*a", l1[] = "*b", l2[] = "*c", t0[] = "INT_PI", t1[] = "STR_PI", t2[] = "DataObjInp_PI";
    char text[] = "text";
    unsigned char raw[] = {0, 1, 255};
    bytesBuf_t buf{3, raw};
    // p0 carries both a value and a byte buffer whose bytes include 0 and 255.
    p0 = {l0, t0, &number, &buf};
    p1 = {l1, t1, text, nullptr};
    // p2 nests the whole DataObjInp structure from above, including its spec collection and
    // key-value pairs.
    p2 = {l2, t2, &inp, nullptr};
    msParam_t* params[] = {&p0, &p1, &p2};
    msParamArray_t array{3, 0, params};
    failures += write_seed(dir, "MsParamArray_PI", &array);

    genQueryOut_t out{};
    out.rowCnt = 2;
    out.attriCnt = 1;
    // Both rows of the single column sit back to back in 8-byte slots; the string literal
    // zero-fills the rest of the buffer.
    char rows[2 * 8] = "row0\0\0\0\0row1";
    out.sqlResult[0] = {501, 8, rows};
    failures += write_seed(dir, "GenQueryOut_PI", &out);

    rErrMsg_t m0{-808000, "no rows"};
    rErrMsg_t* msgs[] = {&m0};
    rError_t err{1, msgs};
    failures += write_seed(dir, "RError_PI", &err);

    rescQuota_t q1{"r2", "u", 0, 0, 10, 20, nullptr};
    // q0 points to q1, so the packed form holds a linked chain of two entries.
    rescQuota_t q0{"r1", "u", 0, 0, 30, 40, &q1};
    failures += write_seed(dir, "rescQuota_PI", &q0);

    portalOprOut_t portal{0, 3, 4, "sha2:abc", {1247, 42, 0, 0, "host"}};
    failures += write_seed(dir, "PortalOprOut_PI", &portal);

    msgHeader_t header{"GRIX_API_REQ", 10, 0, 0, 606};
    failures += write_seed(dir, "MsgHeader_PI", &header);

    char response[RESPONSE_LEN] = "0123456789abcde";
    char user[] = "alice";
    authResponseInp_t auth{response, user};
    failures += write_seed(dir, "authResponseInp_PI", &auth);

    FileRestartInfo restart{};
    std::strcpy(restart.fileName, "/tmp/big");
    restart.numSeg = 2;
    restart.dataSeg[1] = {100, 200};
    failures += write_seed(dir, "FileRestartInfo_PI", &restart);
    // Any failed seed makes the exit status 1, even though the other seeds are still written.
    return failures == 0 ? 0 : 1;
}
