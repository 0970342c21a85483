// Pack + unpack round trips of a DataObjInp carrying 10 keywords, in both
// protocols, beside a plain copy of the same packed bytes as the floor; and
// of the message header through the engine and through the framing's codec.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <tevra/api_structs.h>
#include <tevra/limits.h>
#include <tevra/msg_header.h>
#include <tevra/pack.h>

#include "core/src/net/framing.hpp"

namespace {

// Owns the strings that the keyword table points into, so the char pointers in inp stay valid only
// while this object lives; a copy or a move would leave inp.condInput pointing into the old
// buffers.
struct sample {
    std::vector<std::string> keys;
    std::vector<std::string> values;
    std::vector<char*> key_ptrs;
    std::vector<char*> value_ptrs;
    dataObjInp_t inp{};

    sample() {
        for (int i = 0; i < 10; ++i) {
            keys.push_back("keyword" + std::to_string(i));
            // Keywords 0, 3, 6 and 9 get an empty value, so 4 of the 10 pairs exercise empty
            // strings in both protocols.
            values.push_back(i % 3 == 0 ? "" : "value of keyword " + std::to_string(i));
        }
        // The pointers are taken only after every push_back is done, because a reallocation during
        // the first loop would move the strings and leave earlier data() pointers dangling.
        for (int i = 0; i < 10; ++i) {
            key_ptrs.push_back(keys[i].data());
            value_ptrs.push_back(values[i].data());
        }
        std::strcpy(inp.objPath, "/demoZone/home/admin/some/collection/data_object.dat");
        inp.createMode = 0640;
        inp.openFlags = 1;
        inp.dataSize = 123456789;
        inp.numThreads = 4;
        inp.oprType = 1;
        // Must equal the size of key_ptrs and value_ptrs, which the packer walks as two parallel
        // arrays.
        inp.condInput.len = 10;
        inp.condInput.keyWord = key_ptrs.data();
        inp.condInput.value = value_ptrs.data();
    }
};

// Each iteration packs into a new buffer, unpacks into a new struct and frees both, so the
// allocations on either side are part of the measured time.
void round_trip(benchmark::State& state, TevraProtocol protocol) {
    sample s;
    for (auto _ : state) {
        bytesBuf_t* packed = nullptr;
        if (pack_struct(&s.inp, &packed, "DataObjInp_PI", GrixPackTable, 0, protocol, nullptr) < 0) {
            state.SkipWithError("pack failed");
            break;
        }
        void* out = nullptr;
        if (unpack_struct(packed, &out, "DataObjInp_PI", GrixPackTable, protocol, nullptr) < 0) {
            state.SkipWithError("unpack failed");
            // The packed buffer is released before leaving the loop so that a failing run does not
            // leak it.
            freeBBuf(packed);
            break;
        }
        // Keeps the unpacked struct observable, so the unpack cannot be dropped as dead work.
        benchmark::DoNotOptimize(out);
        freePackedStruct(out, "DataObjInp_PI", GrixPackTable);
        freeBBuf(packed);
    }
}

void BM_PackRoundTripNative(benchmark::State& state) { round_trip(state, NATIVE_PROT); }
void BM_PackRoundTripXml(benchmark::State& state) { round_trip(state, XML_PROT); }

// The floor: copying the packed bytes into a fresh buffer and back.
void copy_floor(benchmark::State& state, TevraProtocol protocol) {
    sample s;
    bytesBuf_t* packed = nullptr;
    // Packed once, outside the timed loop, so each iteration measures only two mallocs and two
    // copies of the same byte count the round trip produces.
    pack_struct(&s.inp, &packed, "DataObjInp_PI", GrixPackTable, 0, protocol, nullptr);
    size_t n = static_cast<size_t>(packed->len);
    for (auto _ : state) {
        void* a = std::malloc(n);
        std::memcpy(a, packed->buf, n);
        void* b = std::malloc(n);
        std::memcpy(b, a, n);
        benchmark::DoNotOptimize(b);
        std::free(a);
        std::free(b);
    }
    // Reports the packed length, which shows how far the native and XML forms differ in size.
    state.counters["bytes"] = static_cast<double>(n);
    freeBBuf(packed);
}

void BM_MemcpyFloorNative(benchmark::State& state) { copy_floor(state, NATIVE_PROT); }
void BM_MemcpyFloorXml(benchmark::State& state) { copy_floor(state, XML_PROT); }

// The message header, which every message packs and unpacks once: through
// the engine, and through the framing's own codec of the same XML form.
msgHeader_t sample_header() {
    msgHeader_t header{};
    std::strcpy(header.type, GRIX_API_REPLY_T);
    header.msgLen = 119;
    header.intInfo = 700;
    return header;
}

void BM_HeaderRoundTripEngine(benchmark::State& state) {
    const msgHeader_t header = sample_header();
    for (auto _ : state) {
        bytesBuf_t* packed = nullptr;
        void* out = nullptr;
        // The || short-circuits, so unpack runs only after a successful pack.
        if (pack_struct(&header, &packed, "MsgHeader_PI", GrixPackTable, 0, XML_PROT, nullptr) < 0 ||
            unpack_struct(packed, &out, "MsgHeader_PI", GrixPackTable, XML_PROT, nullptr) < 0) {
            state.SkipWithError("header round trip failed");
            freeBBuf(packed);
            break;
        }
        benchmark::DoNotOptimize(out);
        freePackedStruct(out, "MsgHeader_PI", GrixPackTable);
        freeBBuf(packed);
    }
}

void BM_HeaderRoundTripFraming(benchmark::State& state) {
    const msgHeader_t header = sample_header();
    for (auto _ : state) {
        char packed[MAX_MSG_HEADER_LEN];
        msgHeader_t out{};
        // The decode reads only the len bytes that the encode reports, not the whole buffer.
        const int len = tevra::framing::encode_header_xml(header, packed, sizeof packed);
        if (len < 0 || !tevra::framing::decode_header_xml(packed, static_cast<size_t>(len), &out)) {
            state.SkipWithError("header round trip failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
}

// Each floor is registered just before the round trip it bounds, so the two appear side by side in
// the output.
BENCHMARK(BM_HeaderRoundTripEngine);
BENCHMARK(BM_HeaderRoundTripFraming);
BENCHMARK(BM_MemcpyFloorNative);
BENCHMARK(BM_PackRoundTripNative);
BENCHMARK(BM_MemcpyFloorXml);
BENCHMARK(BM_PackRoundTripXml);

} // namespace

// Supplies main, which parses the benchmark flags and runs every benchmark registered above.
BENCHMARK_MAIN();
