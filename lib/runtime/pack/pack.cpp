// pack_struct, unpack_struct and freePackedStruct: the C entry points of the
// packing engine.
#include <tevra/pack.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include <tevra/error_codes.h>
#include <tevra/log.h>

#include "instruction.hpp"
#include "native_codec.hpp"
#include "walk.hpp"
#include "xml_codec.hpp"

namespace tevra::pack {

namespace {

// Frees what an unpacked structure owns, but not base itself. The scope passed to resolve_count
// lets a count be found in this structure or in an enclosing one. Each freed pointer is set to
// null, so a later pass over the same memory finds nothing to free.
void free_fields(const walk_context& ctx, const instruction& inst, char* base, const scope* parent) {
    scope s{&inst, base, inst.fields.size(), parent};
    // Backwards, so that a run-time type text outlives the value it names.
    for (size_t i = inst.fields.size(); i-- > 0;) {
        // Updated before each field so count lookups are made relative to the field being freed.
        s.field_index = i;
        const field& f = inst.fields[i];
        char* at = base + f.offset;
        switch (f.kind) {
        case field_kind::str_ptr:
        case field_kind::str_rows:
        case field_kind::bin_ptr:
        case field_kind::int32_array_ptr:
        case field_kind::int64_array_ptr:
            std::free(load<void*>(at));
            store<void*>(at, nullptr);
            break;
        case field_kind::str_ptr_array:
        case field_kind::nested_ptr_array: {
            char* p = load<char*>(at);
            if (p == nullptr) break;
            int64_t n = 0;
            // The elements are freed only when the count resolves; the pointer array itself is
            // freed either way.
            if (resolve_count(f.count, s, &n) == 0) {
                for (int64_t k = 0; k < n; ++k) {
                    void* elem = load<void*>(p + k * sizeof(void*));
                    if (elem == nullptr) continue;
                    if (f.kind == field_kind::nested_ptr_array) {
                        free_value(ctx, *f.target, elem, &s);
                    } else {
                        std::free(elem);
                    }
                }
            }
            std::free(p);
            store<void*>(at, nullptr);
            break;
        }
        case field_kind::nested: free_fields(ctx, *f.target, at, &s); break;
        case field_kind::nested_array:
            // Elements are stored inline at target->size apart. With fixed_len 3 and size 16, they
            // are freed at offsets 0, 16 and 32 from the field.
            for (size_t k = 0; k < f.fixed_len; ++k) {
                free_fields(ctx, *f.target, at + k * f.target->size, &s);
            }
            break;
        case field_kind::nested_ptr: {
            void* p = load<void*>(at);
            if (p != nullptr) {
                free_value(ctx, *f.target, p, &s);
                store<void*>(at, nullptr);
            }
            break;
        }
        case field_kind::typed_ptr: {
            void* p = load<void*>(at);
            if (p == nullptr) break;
            // The type text lives in a field of this same structure. Walking backwards means that
            // field is still intact here. An unknown or null type falls back to a plain free of
            // the block, without its contents.
            const char* type = load<const char*>(base + f.type_field_offset);
            const instruction* t = nullptr;
            if (type != nullptr && find_instruction(type, ctx.table, &t) == 0) {
                free_value(ctx, *t, p, &s);
            } else {
                std::free(p);
            }
            store<void*>(at, nullptr);
            break;
        }
        default: break;
        }
    }
}

} // namespace

// Null is a no-op, so callers can pass a partly built value. A text_value structure is the text
// itself and has no fields to walk.
void free_value(const walk_context& ctx, const instruction& inst, void* value, const scope* parent) {
    if (value == nullptr) return;
    if (!inst.text_value) {
        free_fields(ctx, inst, static_cast<char*>(value), parent);
    }
    std::free(value);
}

namespace {

template <typename Enc>
int pack_with(const walk_context& ctx, const instruction& inst, const void* in, bytesBuf_t** result) {
    out_buffer out;
    Enc e(out);
    int status = pack_value(e, ctx, inst, in, nullptr, 0, 0);
    if (status < 0) return status;
    if (!out.ok()) return SYS_MALLOC_ERR;
    size_t len = out.size();
    // bytesBuf_t::len is an int, so a larger result is refused rather than truncated.
    if (len > static_cast<size_t>(INT32_MAX)) return SYS_PACK_LIMIT_EXCEEDED;
    auto* bb = static_cast<bytesBuf_t*>(std::malloc(sizeof(bytesBuf_t)));
    if (bb == nullptr) return SYS_MALLOC_ERR;
    bb->buf = out.release();
    if (bb->buf == nullptr) {
        std::free(bb);
        return SYS_MALLOC_ERR;
    }
    bb->len = static_cast<int>(len);
    *result = bb;
    return 0;
}

template <typename Dec>
int unpack_with(const walk_context& ctx, const instruction& inst, const char* data, size_t len, void** out) {
    // The allocation budget is sized from the input length, which bounds what a short input can
    // make the decoder allocate.
    alloc_budget budget(len);
    Dec d(data, len, budget);
    // unpack_pointed fills a pointer field inside a parent structure. A single pointer-sized slot
    // stands in for that field, so the top-level value is read like any other pointed-to
    // structure.
    char* slot_storage[1] = {nullptr};
    char* slot = reinterpret_cast<char*>(slot_storage);
    int status = unpack_pointed(d, ctx, inst, slot, nullptr, 0, 0);
    // finish runs only after a successful unpack, so trailing bytes turn an otherwise good result
    // into a data error.
    if (status >= 0) status = d.finish();
    void* value = load<void*>(slot);
    // On any failure the partly built value is freed here, so the caller gets null and owns
    // nothing.
    if (status < 0) {
        free_value(ctx, inst, value, nullptr);
        return status;
    }
    *out = value;
    return 0;
}

} // namespace
} // namespace tevra::pack

using namespace tevra::pack;

extern "C" {

// packFlag and peerVersion are not used. The result is a new bytesBuf_t that the caller owns, or
// null on any error.
int pack_struct(const void* inStruct, bytesBuf_t** packedResult, const char* packInstName,
                const packInstruct_t* myPackTable, int /*packFlag*/, TevraProtocol protocol,
                const char* /*peerVersion*/) {
    if (inStruct == nullptr || packedResult == nullptr || packInstName == nullptr) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    *packedResult = nullptr;
    // Exceptions are turned into status codes so none cross the C boundary: bad_alloc becomes
    // SYS_MALLOC_ERR and any other exception becomes SYS_PACK_INSTRUCT_FORMAT_ERR.
    try {
        const instruction* inst = nullptr;
        int status = find_instruction(packInstName, myPackTable, &inst);
        if (status < 0) return status;
        walk_context ctx{myPackTable};
        if (protocol == XML_PROT) {
            status = pack_with<xml_encoder>(ctx, *inst, inStruct, packedResult);
        } else if (protocol == NATIVE_PROT) {
            status = pack_with<native_encoder>(ctx, *inst, inStruct, packedResult);
        } else {
            status = SYS_INVALID_INPUT_PARAM;
        }
        if (status < 0) {
            grixLogError(LOG_DEBUG, status, "pack_struct: cannot pack %s", packInstName);
        }
        return status;
    } catch (const std::bad_alloc&) {
        return SYS_MALLOC_ERR;
    } catch (const std::exception&) {
        return SYS_PACK_INSTRUCT_FORMAT_ERR;
    }
}

int unpack_struct(const bytesBuf_t* packed, void** outStruct, const char* packInstName,
                  const packInstruct_t* myPackTable, TevraProtocol protocol, const char* /*peerVersion*/) {
    // outStruct is checked alone and first so that it can be cleared before the other inputs are
    // validated.
    if (outStruct == nullptr) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    *outStruct = nullptr;
    // An empty buffer is accepted with a null buf and a len of 0, but not with a negative len or a
    // null buf and a positive len.
    if (packed == nullptr || packInstName == nullptr || packed->len < 0 || (packed->buf == nullptr && packed->len > 0)) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    try {
        const instruction* inst = nullptr;
        int status = find_instruction(packInstName, myPackTable, &inst);
        if (status < 0) return status;
        walk_context ctx{myPackTable};
        // Empty input is given a pointer to a literal, so the decoders never receive a null data
        // pointer.
        const char* data = packed->len > 0 ? static_cast<const char*>(packed->buf) : "";
        size_t len = static_cast<size_t>(packed->len);
        if (protocol == XML_PROT) {
            status = unpack_with<xml_decoder>(ctx, *inst, data, len, outStruct);
        } else if (protocol == NATIVE_PROT) {
            status = unpack_with<native_decoder>(ctx, *inst, data, len, outStruct);
        } else {
            status = SYS_INVALID_INPUT_PARAM;
        }
        if (status < 0) {
            grixLogError(LOG_DEBUG, status, "unpack_struct: cannot unpack %s", packInstName);
        }
        return status;
    } catch (const std::bad_alloc&) {
        return SYS_MALLOC_ERR;
    } catch (const std::exception&) {
        // Unlike pack_struct, an unexpected exception here is reported as a data error.
        return SYS_UNPACK_DATA_ERR;
    }
}

// When the instruction cannot be found, only the top-level block is freed and anything it points
// to stays allocated.
void freePackedStruct(void* unpacked, const char* packInstName, const packInstruct_t* myPackTable) {
    if (unpacked == nullptr || packInstName == nullptr) {
        return;
    }
    try {
        const instruction* inst = nullptr;
        if (find_instruction(packInstName, myPackTable, &inst) < 0) {
            std::free(unpacked);
            return;
        }
        walk_context ctx{myPackTable};
        free_value(ctx, *inst, unpacked, nullptr);
    } catch (...) {
        // Nothing sensible is left to do; the memory is lost rather than the
        // exception crossing the C boundary.
    }
}

} // extern "C"
