// The traversals shared by both protocols: pack, unpack and free, each
// driven by a parsed instruction.
#ifndef TEVRA_RUNTIME_PACK_WALK_HPP
#define TEVRA_RUNTIME_PACK_WALK_HPP

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <tevra/error_codes.h>
#include <tevra/log.h>

#include "instruction.hpp"

namespace tevra::pack {

// Where counts are looked up: the structure being walked and its enclosing
// ones, each with the index of the field in progress.
struct scope {
    // inst is the instruction whose fields are being walked, and base is the first byte of the
    // structure it describes. field_index is the field in progress, and only fields before it are
    // searched for counts. parent is the enclosing scope, or null at the outermost structure.
    const instruction* inst;
    const char* base;
    size_t field_index;
    const scope* parent;
};

// Reads through memcpy because field offsets come from the instruction and need not be aligned for
// T. A plain dereference could be misaligned or break aliasing rules.
template <typename T>
T load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// Writes through memcpy for the same alignment and aliasing reason as load.
template <typename T>
void store(char* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// The value of a count; SYS_PACK_INSTRUCT_FORMAT_ERR when no earlier int
// field of that name exists in the structure or an enclosing one.
inline int resolve_count(const count_ref& c, const scope& s, int64_t* value) {
    // Lookup order is a non-negative constant first, then an int32 at a fixed offset in this
    // structure, then a named search. Example: constant 3 yields 3 without reading memory.
    if (c.constant >= 0) {
        *value = c.constant;
        return 0;
    }
    if (c.local_offset >= 0) {
        *value = load<int32_t>(s.base + c.local_offset);
        return 0;
    }
    // The search starts at the parent, not at s itself, so a count inside the current structure is
    // found only through local_offset. The nearest enclosing scope that has a match wins.
    for (const scope* p = s.parent; p != nullptr; p = p->parent) {
        // Fields at or after field_index are skipped. On unpack, those fields have not been read
        // yet and still hold zeros.
        for (size_t i = 0; i < p->field_index && i < p->inst->fields.size(); ++i) {
            const field& f = p->inst->fields[i];
            if (f.kind == field_kind::int32 && f.name == c.field) {
                *value = load<int32_t>(p->base + f.offset);
                return 0;
            }
        }
    }
    // Logs the missing count name together with the structure that needed it.
    grixLog(LOG_ERROR, "pack: no count field %s for %s", c.field.c_str(), s.inst->name.c_str());
    return SYS_PACK_INSTRUCT_FORMAT_ERR;
}

// A field that points at another instruction is tagged with that instruction's name; a plain field
// uses its own name. Presence markers on both pack and unpack use this tag, so the two sides
// match.
inline const std::string& tag_of(const field& f) { return f.target != nullptr ? f.target->name : f.name; }

// The table is where typed_ptr fields look up their instruction by the type text found at run
// time.
struct walk_context {
    const packInstruct_t* table;
};

// ---- pack -------------------------------------------------------------

template <typename Enc>
int pack_value(Enc& e, const walk_context& ctx, const instruction& inst, const void* value, const scope* parent,
               int depth, int list_len);

// Emits fields in declaration order, which unpack_fields reads back in the same order. On the
// first negative status it returns at once, leaving whatever the encoder has already written.
template <typename Enc>
int pack_fields(Enc& e, const walk_context& ctx, const instruction& inst, const char* base, const scope* parent,
                int depth, int list_len) {
    // s stays on the stack and is handed to nested calls as their parent. Its field_index is
    // updated before each field, so nested counts see only the fields that came earlier.
    scope s{&inst, base, 0, parent};
    for (size_t i = 0; i < inst.fields.size(); ++i) {
        s.field_index = i;
        const field& f = inst.fields[i];
        const char* at = base + f.offset;
        int64_t n = 0;
        int64_t w = 0;
        int status = 0;
        switch (f.kind) {
        case field_kind::int32: e.put_int(f.name, load<int32_t>(at)); break;
        case field_kind::int64: e.put_i64(f.name, load<int64_t>(at)); break;
        case field_kind::chr: e.put_char(f.name, load<unsigned char>(at)); break;
        case field_kind::flt: e.put_float(f.name, load<float>(at)); break;
        case field_kind::str_fixed: {
            // The text must end with a NUL inside fixed_len bytes, and only the bytes before it
            // are emitted. Example: fixed_len 8 holding "abc\0" emits 3 bytes.
            const void* nul = std::memchr(at, '\0', f.fixed_len);
            if (nul == nullptr) return SYS_INVALID_INPUT_PARAM; // unterminated text
            e.put_text(f.name, at, static_cast<size_t>(static_cast<const char*>(nul) - at));
            break;
        }
        // This walk has no rule for a str_value field, so the instruction is rejected.
        case field_kind::str_value: return SYS_PACK_INSTRUCT_FORMAT_ERR;
        case field_kind::str_ptr: {
            // A null pointer produces only a null marker. A non-null pointer gets a presence
            // marker and then its whole text, measured with strlen.
            const char* p = load<const char*>(at);
            if (p == nullptr) {
                e.null_ptr(f.name, f.explicit_null);
            } else {
                e.present(f.name);
                e.put_text(f.name, p, std::strlen(p));
            }
            break;
        }
        case field_kind::str_ptr_array:
        case field_kind::int32_array_ptr:
        case field_kind::int64_array_ptr:
        case field_kind::bin_ptr:
        case field_kind::nested_ptr_array:
        case field_kind::str_rows: {
            // These kinds share the same handling: a null marker when there is nothing to send,
            // otherwise a presence marker followed by n elements.
            const char* p = load<const char*>(at);
            if (p == nullptr) {
                e.null_ptr(tag_of(f), f.explicit_null);
                break;
            }
            // Counts are resolved only for non-null pointers. A width is resolved only for
            // str_rows.
            if ((status = resolve_count(f.count, s, &n)) < 0) return status;
            if (f.kind == field_kind::str_rows && (status = resolve_count(f.width, s, &w)) < 0) return status;
            // A zero count or width is packed as absent. The unpack side treats a present marker
            // followed by a zero count as a data error, so this keeps the two sides consistent.
            if (n == 0 || (f.kind == field_kind::str_rows && w == 0)) {
                e.null_ptr(tag_of(f), f.explicit_null);
                break;
            }
            // Negative values are rejected before the presence marker is written.
            if (n < 0 || w < 0) return SYS_INVALID_INPUT_PARAM;
            e.present(tag_of(f));
            for (int64_t k = 0; k < n; ++k) {
                switch (f.kind) {
                case field_kind::str_ptr_array: {
                    // Element k is the k-th pointer slot. A null string inside the array fails the
                    // whole pack.
                    const char* t = load<const char*>(p + k * sizeof(char*));
                    if (t == nullptr) return SYS_INVALID_INPUT_PARAM;
                    e.put_text(f.name, t, std::strlen(t));
                    break;
                }
                // The strides of 4 and 8 bytes match the element sizes that unpack_fields
                // allocates.
                case field_kind::int32_array_ptr: e.put_int(f.name, load<int32_t>(p + k * 4)); break;
                case field_kind::int64_array_ptr: e.put_i64(f.name, load<int64_t>(p + k * 8)); break;
                case field_kind::str_rows: {
                    // Rows are contiguous blocks of w bytes, and each must contain a NUL. Example:
                    // w = 16 and k = 2 gives a row starting 32 bytes into p.
                    const char* row = p + k * w;
                    const void* nul = std::memchr(row, '\0', static_cast<size_t>(w));
                    if (nul == nullptr) return SYS_INVALID_INPUT_PARAM;
                    e.put_text(f.name, row, static_cast<size_t>(static_cast<const char*>(nul) - row));
                    break;
                }
                case field_kind::nested_ptr_array: {
                    // Each element is a pointer to a structure of the target instruction. It nests
                    // one level deeper and starts a fresh list length.
                    const char* elem = load<const char*>(p + k * sizeof(void*));
                    if (elem == nullptr) return SYS_INVALID_INPUT_PARAM;
                    if ((status = pack_value(e, ctx, *f.target, elem, &s, depth + 1, 0)) < 0) return status;
                    break;
                }
                // Binary data goes out as one element of n bytes. Setting k to n ends the loop
                // after this single pass.
                default: // bin: all bytes at once
                    e.put_bytes(f.name, p, static_cast<size_t>(n));
                    k = n;
                    break;
                }
            }
            break;
        }
        // An inline structure adds one level of depth but carries list_len through unchanged.
        case field_kind::nested:
            if ((status = pack_value(e, ctx, *f.target, at, &s, depth + 1, list_len)) < 0) return status;
            break;
        // fixed_len structures lie back to back, each target->size bytes long.
        case field_kind::nested_array:
            for (size_t k = 0; k < f.fixed_len; ++k) {
                status = pack_value(e, ctx, *f.target, at + k * f.target->size, &s, depth + 1, list_len);
                if (status < 0) return status;
            }
            break;
        // A self link is a list step, so depth stays the same and list_len grows by one. This
        // bounds a chain by kMaxListLength rather than by kMaxNesting. Any other pointer goes one
        // level deeper and resets list_len.
        case field_kind::nested_ptr: {
            const char* p = load<const char*>(at);
            if (p == nullptr) {
                e.null_ptr(f.target->name, f.explicit_null);
                break;
            }
            e.present(f.target->name);
            status = f.self_link ? pack_value(e, ctx, *f.target, p, &s, depth, list_len + 1)
                                 : pack_value(e, ctx, *f.target, p, &s, depth + 1, 0);
            if (status < 0) return status;
            break;
        }
        // The instruction is chosen at run time from a text pointer stored elsewhere in the same
        // structure. A null value emits a null marker that is never explicit. A non-null value
        // with a null type is invalid input.
        case field_kind::typed_ptr: {
            const char* type = load<const char*>(base + f.type_field_offset);
            const char* p = load<const char*>(at);
            if (p == nullptr) {
                e.null_ptr(type != nullptr ? type : "", false);
                break;
            }
            if (type == nullptr) return SYS_INVALID_INPUT_PARAM;
            const instruction* t = nullptr;
            if ((status = find_instruction(type, ctx.table, &t)) < 0) return status;
            e.present(t->name);
            if ((status = pack_value(e, ctx, *t, p, &s, depth + 1, 0)) < 0) return status;
            break;
        }
        }
    }
    return 0;
}

// Applies the limits, then brackets the value in begin and end under the instruction's name. A
// text-valued instruction treats value itself as a C string and emits it under its first field's
// name.
template <typename Enc>
int pack_value(Enc& e, const walk_context& ctx, const instruction& inst, const void* value, const scope* parent,
               int depth, int list_len) {
    // depth counts nesting levels and list_len counts consecutive self links. Exceeding either
    // stops packing before anything is written for this value.
    if (depth > kMaxNesting || list_len > kMaxListLength) {
        return SYS_PACK_LIMIT_EXCEEDED;
    }
    e.begin(inst.name);
    if (inst.text_value) {
        const char* text = static_cast<const char*>(value);
        e.put_text(inst.fields[0].name, text, std::strlen(text));
    } else {
        int status = pack_fields(e, ctx, inst, static_cast<const char*>(value), parent, depth, list_len);
        if (status < 0) return status;
    }
    // end is reached only on success, so a failed value leaves its element unclosed in the output.
    e.end(inst.name);
    return 0;
}

// ---- free -------------------------------------------------------------

void free_value(const walk_context& ctx, const instruction& inst, void* value, const scope* parent);

// ---- unpack -----------------------------------------------------------

// Allocates a zeroed structure of inst (or nothing for a text value, which
// the decoder allocates) after charging the budget.
template <typename Dec>
int alloc_struct(Dec& d, const instruction& inst, char** out) {
    // The budget is charged before calloc and stays charged even if calloc fails. calloc zeroes
    // the structure, so every pointer starts null. Absent fields rely on this, and so does
    // free_value on a partial tree.
    if (!d.charge(inst.size)) return SYS_PACK_LIMIT_EXCEEDED;
    *out = static_cast<char*>(std::calloc(1, inst.size));
    return *out == nullptr ? SYS_MALLOC_ERR : 0;
}

// Declared ahead because unpack_pointed and unpack_fields call each other.
template <typename Dec>
int unpack_fields(Dec& d, const walk_context& ctx, const instruction& inst, char* base, const scope* parent, int depth,
                  int list_len);

// Unpacks one value of inst into the pointer slot (already null); what is
// allocated is stored in the slot at once, so a failure leaves a tree that
// free_value releases.
template <typename Dec>
int unpack_pointed(Dec& d, const walk_context& ctx, const instruction& inst, char* slot, const scope* parent,
                   int depth, int list_len) {
    // These are the same limits pack_value applies, checked before the element is opened.
    if (depth > kMaxNesting || list_len > kMaxListLength) return SYS_PACK_LIMIT_EXCEEDED;
    int status = d.begin(inst.name);
    if (status < 0) return status;
    if (inst.text_value) {
        char* text = nullptr;
        if ((status = d.get_text_alloc(inst.fields[0].name, &text)) < 0) return status;
        // The text is stored in the slot as soon as it exists, so the tree owns it.
        store<char*>(slot, text);
    } else {
        char* child = nullptr;
        if ((status = alloc_struct(d, inst, &child)) < 0) return status;
        // The child is stored before its fields are filled. If unpack_fields fails, the partly
        // filled structure is still reachable for free_value.
        store<char*>(slot, child);
        if ((status = unpack_fields(d, ctx, inst, child, parent, depth, list_len)) < 0) return status;
    }
    // After the body succeeds, the result is the status of consuming the closing element.
    return d.end(inst.name);
}

// Mirrors pack_fields, reading fields in the same order into base, which is already zeroed. It
// applies no depth or list checks of its own, so callers check before recursing.
template <typename Dec>
int unpack_fields(Dec& d, const walk_context& ctx, const instruction& inst, char* base, const scope* parent, int depth,
                  int list_len) {
    // Counts named by earlier int fields resolve from values this loop has already stored.
    scope s{&inst, base, 0, parent};
    for (size_t i = 0; i < inst.fields.size(); ++i) {
        s.field_index = i;
        const field& f = inst.fields[i];
        char* at = base + f.offset;
        int status = 0;
        int64_t n = 0;
        int64_t w = 0;
        switch (f.kind) {
        case field_kind::int32: {
            int32_t v = 0;
            // A failure returns at once, keeping the fields written so far.
            if ((status = d.get_int(f.name, &v)) < 0) return status;
            store(at, v);
            break;
        }
        case field_kind::int64: {
            int64_t v = 0;
            if ((status = d.get_i64(f.name, &v)) < 0) return status;
            store(at, v);
            break;
        }
        case field_kind::chr: {
            unsigned char v = 0;
            if ((status = d.get_char(f.name, &v)) < 0) return status;
            store(at, v);
            break;
        }
        case field_kind::flt: {
            float v = 0;
            if ((status = d.get_float(f.name, &v)) < 0) return status;
            store(at, v);
            break;
        }
        case field_kind::str_fixed:
            // The decoder writes the text into the fixed array itself, with fixed_len as the
            // capacity.
            if ((status = d.get_text_fixed(f.name, at, f.fixed_len)) < 0) return status;
            break;
        case field_kind::str_value: return SYS_PACK_INSTRUCT_FORMAT_ERR;
        case field_kind::str_ptr: {
            // present returns 1 when a value follows and 0 when it is absent. On 0 the slot keeps
            // the null that calloc gave it.
            if ((status = d.present(f.name)) < 0) return status;
            if (status == 1) {
                char* text = nullptr;
                if ((status = d.get_text_alloc(f.name, &text)) < 0) return status;
                store(at, text);
            }
            break;
        }
        case field_kind::str_ptr_array:
        case field_kind::int32_array_ptr:
        case field_kind::int64_array_ptr:
        case field_kind::bin_ptr:
        case field_kind::nested_ptr_array:
        case field_kind::str_rows: {
            // Uses the same tag as the packing side. An absent array leaves the pointer null and
            // resolves no count.
            if ((status = d.present(tag_of(f))) < 0) return status;
            if (status == 0) break;
            if ((status = resolve_count(f.count, s, &n)) < 0) return status;
            if (f.kind == field_kind::str_rows && (status = resolve_count(f.width, s, &w)) < 0) return status;
            // Every element takes at least one byte of input.
            if (n <= 0 || static_cast<uint64_t>(n) > d.remaining() ||
                (f.kind == field_kind::str_rows && (w <= 0 || w > INT32_MAX))) {
                // A zero count is rejected because the packer writes absent in that case. A rows
                // width above INT32_MAX is also refused.
                return SYS_UNPACK_DATA_ERR;
            }
            // The default case covers str_ptr_array and nested_ptr_array, whose elements are
            // pointer slots. Example: 10 int64 elements are charged and allocated as 80 bytes.
            size_t elem = 0;
            switch (f.kind) {
            case field_kind::int32_array_ptr: elem = 4; break;
            case field_kind::int64_array_ptr: elem = 8; break;
            case field_kind::bin_ptr: elem = 1; break;
            case field_kind::str_rows: elem = static_cast<size_t>(w); break;
            default: elem = sizeof(void*); break;
            }
            size_t bytes = static_cast<size_t>(n) * elem;
            // Only the array itself is charged here. Strings and structures it points to are
            // charged as they are allocated.
            if (!d.charge(bytes)) return SYS_PACK_LIMIT_EXCEEDED;
            // calloc zeroes the pointer slots, so a failure midway leaves nulls after the last
            // filled element.
            char* p = static_cast<char*>(std::calloc(static_cast<size_t>(n), elem));
            if (p == nullptr) return SYS_MALLOC_ERR;
            // The array is stored at once so that a later failure still leaves it owned by the
            // tree.
            store(at, p);
            if (f.kind == field_kind::bin_ptr) {
                // Binary data arrives as a single element holding all n bytes.
                if ((status = d.get_bytes(f.name, p, bytes)) < 0) return status;
                break;
            }
            for (int64_t k = 0; k < n; ++k) {
                switch (f.kind) {
                case field_kind::str_ptr_array: {
                    char* t = nullptr;
                    if ((status = d.get_text_alloc(f.name, &t)) < 0) return status;
                    // Each string is stored as soon as it is allocated, so nothing is held only
                    // locally.
                    store(p + k * sizeof(char*), t);
                    break;
                }
                case field_kind::int32_array_ptr: {
                    int32_t v = 0;
                    if ((status = d.get_int(f.name, &v)) < 0) return status;
                    store(p + k * 4, v);
                    break;
                }
                case field_kind::int64_array_ptr: {
                    int64_t v = 0;
                    if ((status = d.get_i64(f.name, &v)) < 0) return status;
                    store(p + k * 8, v);
                    break;
                }
                case field_kind::str_rows:
                    // Row k starts k * w bytes in and may use at most w bytes including its NUL.
                    if ((status = d.get_text_fixed(f.name, p + k * w, static_cast<size_t>(w))) < 0) return status;
                    break;
                default: // nested_ptr_array
                    // unpack_pointed writes straight into slot k. One level deeper, list length
                    // reset.
                    status = unpack_pointed(d, ctx, *f.target, p + k * sizeof(void*), &s, depth + 1, 0);
                    if (status < 0) return status;
                    break;
                }
            }
            break;
        }
        case field_kind::nested:
            // The structure already lies inside base, so no allocation is needed. The depth limit
            // is checked here because unpack_fields does not check it.
            if (depth + 1 > kMaxNesting) return SYS_PACK_LIMIT_EXCEEDED;
            if ((status = d.begin(f.target->name)) < 0) return status;
            if ((status = unpack_fields(d, ctx, *f.target, at, &s, depth + 1, list_len)) < 0) return status;
            if ((status = d.end(f.target->name)) < 0) return status;
            break;
        case field_kind::nested_array:
            // Checked once for the whole array, since every element sits at the same depth.
            if (depth + 1 > kMaxNesting) return SYS_PACK_LIMIT_EXCEEDED;
            for (size_t k = 0; k < f.fixed_len; ++k) {
                char* elem = at + k * f.target->size;
                if ((status = d.begin(f.target->name)) < 0) return status;
                if ((status = unpack_fields(d, ctx, *f.target, elem, &s, depth + 1, list_len)) < 0) return status;
                if ((status = d.end(f.target->name)) < 0) return status;
            }
            break;
        case field_kind::nested_ptr:
            if ((status = d.present(f.target->name)) < 0) return status;
            if (status == 1) {
                // Same depth and list rule as packing: a self link grows list_len, any other
                // pointer grows depth.
                status = f.self_link ? unpack_pointed(d, ctx, *f.target, at, &s, depth, list_len + 1)
                                     : unpack_pointed(d, ctx, *f.target, at, &s, depth + 1, 0);
                if (status < 0) return status;
            }
            break;
        case field_kind::typed_ptr: {
            // The type text is read from this structure as it stands now. It holds a value only if
            // its field was unpacked earlier in the loop.
            const char* type = load<const char*>(base + f.type_field_offset);
            if (type == nullptr) {
                // Nothing can follow without a type, but the native form
                // still carries the presence byte.
                if ((status = d.present("")) < 0) return status;
                // A value announced without a type cannot be decoded.
                if (status == 1) return SYS_UNPACK_DATA_ERR;
                break;
            }
            if ((status = d.present(type)) < 0) return status;
            if (status == 0) break;
            const instruction* t = nullptr;
            // An unknown type name fails with find_instruction's status.
            if ((status = find_instruction(type, ctx.table, &t)) < 0) return status;
            if ((status = unpack_pointed(d, ctx, *t, at, &s, depth + 1, 0)) < 0) return status;
            break;
        }
        }
    }
    return 0;
}

} // namespace tevra::pack

#endif
