/*
 * Builds sample structures from a parsed instruction and compares two structures field by field,
 * for the pack round-trip tests. make_sample runs make_value and fill recursively, filling every
 * field kind with values derived from the field name and a variant number; memory comes from
 * malloc and calloc. Nested pointers start a new list, and self-linked pointers stop after
 * kListLength nodes. compare runs cmp_value and cmp_fields in parallel over two structures. A
 * chain of scope records passed to resolve_count gives array fields their element counts. The
 * first mismatch is reported as a dotted path.
 */
#include "sample_values.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tevra/pack.h>

#include "runtime/pack/walk.hpp"

namespace tevra::pack::testing {
namespace {

// Every int32 field is set to kCount, and pointer arrays are allocated with kCount elements. So a
// count read from an int32 field matches the allocated length.
constexpr int kCount = 3;
// A list starts with list_left 3. Node 1 stores node 2 (left 2), node 2 stores node 3 (left 1),
// and node 3 keeps a null link, giving three nodes.
constexpr int kListLength = 3;
// These names are written into type-name fields by variant % 5, so typed pointers are filled
// through one of these instructions.
const char* const kRunTimeTypes[] = {"STR_PI", "INT_PI", "KeyValPair_PI", "DOUBLE_PI", "DataObjInp_PI"};

// The text adds characters XML must escape, quotes and a space. It is cut to cap - 1 characters so
// that, with its terminator, it fits cap bytes; cap 8 keeps 7 characters.
std::string sample_text(const std::string& name, int variant, size_t cap) {
    std::string t = name + "<&>\"' " + std::to_string(variant);
    if (t.size() >= cap) t.resize(cap - 1);
    return t;
}

// Returns a malloc'd copy that includes the terminator. The caller owns it.
char* dup(const std::string& s) {
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// True when some typed_ptr field of inst names this offset as the place holding its type name.
bool is_type_field(const instruction& inst, size_t offset) {
    for (const field& f : inst.fields) {
        if (f.kind == field_kind::typed_ptr && f.type_field_offset == offset) return true;
    }
    return false;
}

void fill(const instruction& inst, char* base, int variant, int list_left);

// A text-valued instruction is a bare string, so its sample is just a string. Other samples are a
// zeroed block of inst.size bytes, so any field left unfilled stays zero or null.
void* make_value(const instruction& inst, int variant, int list_left) {
    if (inst.text_value) return dup(sample_text(inst.name, variant, 64));
    char* p = static_cast<char*>(std::calloc(1, inst.size));
    fill(inst, p, variant, list_left);
    return p;
}

void fill(const instruction& inst, char* base, int variant, int list_left) {
    for (const field& f : inst.fields) {
        char* at = base + f.offset;
        switch (f.kind) {
        case field_kind::int32: store<int32_t>(at, kCount); break;
        // 2^40 + variant does not fit in 32 bits, so a truncated 64-bit value would fail the
        // comparison.
        case field_kind::int64: store<int64_t>(at, (int64_t{1} << 40) + variant); break;
        // 200 + variant keeps the byte above 127.
        case field_kind::chr: store<unsigned char>(at, static_cast<unsigned char>(200 + variant)); break;
        case field_kind::flt: store<float>(at, 1.25f + static_cast<float>(variant)); break;
        case field_kind::str_fixed: {
            std::string t = sample_text(f.name, variant, f.fixed_len);
            std::memcpy(at, t.c_str(), t.size() + 1);
            break;
        }
        case field_kind::str_ptr:
            // The typed_ptr case reads the type name from this offset when it is reached in the
            // loop. It only sees this name if this field comes earlier in inst.fields.
            if (is_type_field(inst, f.offset)) {
                store<char*>(at, dup(kRunTimeTypes[variant % 5]));
            } else {
                store<char*>(at, dup(sample_text(f.name, variant, 4096)));
            }
            break;
        case field_kind::str_ptr_array: {
            char** a = static_cast<char**>(std::calloc(kCount, sizeof(char*)));
            for (int k = 0; k < kCount; ++k) a[k] = dup(sample_text(f.name, variant + k, 64));
            store(at, a);
            break;
        }
        case field_kind::str_rows: {
            // kCount rows of kCount bytes. Row k holds the single letter 'a' + k followed by
            // zeros, so each row is a terminated one-character string.
            char* rows = static_cast<char*>(std::calloc(kCount, kCount));
            for (int k = 0; k < kCount; ++k) rows[k * kCount] = static_cast<char>('a' + k);
            store(at, rows);
            break;
        }
        case field_kind::bin_ptr: {
            // The length is the constant count when it is non-negative, otherwise kCount. Bytes
            // wrap modulo 256: with variant 0, k = 1 gives 287, stored as 31.
            size_t n = f.count.constant >= 0 ? static_cast<size_t>(f.count.constant) : kCount;
            auto* b = static_cast<unsigned char*>(std::malloc(n));
            for (size_t k = 0; k < n; ++k) b[k] = static_cast<unsigned char>(k * 37 + variant + 250);
            store(at, b);
            break;
        }
        case field_kind::int32_array_ptr:
        case field_kind::int64_array_ptr: {
            bool wide = f.kind == field_kind::int64_array_ptr;
            // Element k holds -k - variant, in 8-byte slots for int64 arrays and 4-byte slots for
            // int32 arrays.
            char* a = static_cast<char*>(std::calloc(kCount, wide ? 8 : 4));
            for (int k = 0; k < kCount; ++k) {
                if (wide) store<int64_t>(a + k * 8, -k - variant);
                else store<int32_t>(a + k * 4, -k - variant);
            }
            store(at, a);
            break;
        }
        // An embedded structure is filled in place with the same variant and list budget.
        case field_kind::nested: fill(*f.target, at, variant, list_left); break;
        case field_kind::nested_array:
            // Elements lie f.target->size bytes apart and all use variant + 1.
            for (size_t k = 0; k < f.fixed_len; ++k) fill(*f.target, at + k * f.target->size, variant + 1, list_left);
            break;
        case field_kind::nested_ptr:
            // A self link adds the next node only while more than one node remains, otherwise it
            // keeps calloc's null. Any other nested pointer starts a fresh list of kListLength.
            if (f.self_link) {
                if (list_left > 1) store(at, make_value(*f.target, variant + 1, list_left - 1));
            } else {
                store(at, make_value(*f.target, variant + 1, kListLength));
            }
            break;
        case field_kind::nested_ptr_array: {
            // Element k is a separate value built with variant + k + 1, so the elements differ
            // from each other.
            void** a = static_cast<void**>(std::calloc(kCount, sizeof(void*)));
            for (int k = 0; k < kCount; ++k) a[k] = make_value(*f.target, variant + k + 1, kListLength);
            store(at, a);
            break;
        }
        case field_kind::typed_ptr: {
            // If the stored name is not found by find_instruction, the pointer keeps calloc's
            // null.
            const char* type = load<const char*>(base + f.type_field_offset);
            const instruction* t = nullptr;
            if (find_instruction(type, GrixPackTable, &t) == 0) store(at, make_value(*t, variant, kListLength));
            break;
        }
        // str_value fields are left as calloc's zeros.
        case field_kind::str_value: break;
        }
    }
}

std::string cmp_fields(const instruction& inst, const char* a, const char* b, const scope* parent,
                       const std::string& path);

// A pointer that is null on one side only is a difference, and two nulls are equal. Text values
// are compared with strcmp. Any other value is compared field by field.
std::string cmp_value(const instruction& inst, const void* a, const void* b, const scope* parent,
                      const std::string& path) {
    if ((a == nullptr) != (b == nullptr)) return path + ": null differs";
    if (a == nullptr) return "";
    if (inst.text_value) {
        return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0 ? "" : path + ": text";
    }
    return cmp_fields(inst, static_cast<const char*>(a), static_cast<const char*>(b), parent, path);
}

std::string cmp_fields(const instruction& inst, const char* a, const char* b, const scope* parent,
                       const std::string& path) {
    // s is passed as the parent scope to nested comparisons and to resolve_count. field_index is
    // set to the field currently being compared.
    scope s{&inst, a, 0, parent};
    for (size_t i = 0; i < inst.fields.size(); ++i) {
        s.field_index = i;
        const field& f = inst.fields[i];
        std::string here = path + "." + f.name;
        const char* x = a + f.offset;
        const char* y = b + f.offset;
        int64_t n = 0;
        int64_t w = 0;
        std::string r;
        switch (f.kind) {
        case field_kind::int32:
        case field_kind::int64:
        case field_kind::chr:
        case field_kind::flt:
            // Scalars are compared byte by byte over f.size, so floats are compared by their bit
            // patterns.
            if (std::memcmp(x, y, f.size) != 0) return here;
            break;
        case field_kind::str_fixed:
            // Comparison stops at the terminator or fixed_len, so bytes after the terminator are
            // ignored.
            if (std::strncmp(x, y, f.fixed_len) != 0) return here;
            break;
        case field_kind::str_ptr: {
            const char* p = load<const char*>(x);
            const char* q = load<const char*>(y);
            if ((p == nullptr) != (q == nullptr) || (p != nullptr && std::strcmp(p, q) != 0)) return here;
            break;
        }
        case field_kind::nested:
            if (!(r = cmp_fields(*f.target, x, y, &s, here)).empty()) return r;
            break;
        case field_kind::nested_array:
            for (size_t k = 0; k < f.fixed_len; ++k) {
                r = cmp_fields(*f.target, x + k * f.target->size, y + k * f.target->size, &s, here);
                if (!r.empty()) return r;
            }
            break;
        case field_kind::nested_ptr:
            if (!(r = cmp_value(*f.target, load<const void*>(x), load<const void*>(y), &s, here)).empty()) return r;
            break;
        case field_kind::typed_ptr: {
            // The type name is read from a only, and the same instruction is used to compare both
            // sides.
            const char* type = load<const char*>(a + f.type_field_offset);
            const void* p = load<const void*>(x);
            const void* q = load<const void*>(y);
            if ((p == nullptr) != (q == nullptr)) return here;
            if (p == nullptr) break;
            const instruction* t = nullptr;
            if (find_instruction(type, GrixPackTable, &t) != 0) return here + ": type";
            if (!(r = cmp_value(*t, p, q, &s, here)).empty()) return r;
            break;
        }
        // The remaining kinds are arrays behind a pointer. The element count, and for str_rows the
        // row width, come from resolve_count in the current scope.
        default: {
            resolve_count(f.count, s, &n);
            if (f.kind == field_kind::str_rows) resolve_count(f.width, s, &w);
            const char* p = load<const char*>(x);
            const char* q = load<const char*>(y);
            if ((p == nullptr) != (q == nullptr)) return here + ": null differs";
            if (p == nullptr) break;
            for (int64_t k = 0; k < n; ++k) {
                switch (f.kind) {
                case field_kind::str_ptr_array:
                    // Elements are 8-byte pointer slots, and each pair of strings is compared by
                    // content.
                    if (std::strcmp(load<const char*>(p + k * 8), load<const char*>(q + k * 8)) != 0) return here;
                    break;
                case field_kind::int32_array_ptr:
                    if (std::memcmp(p + k * 4, q + k * 4, 4) != 0) return here;
                    break;
                case field_kind::int64_array_ptr:
                    if (std::memcmp(p + k * 8, q + k * 8, 8) != 0) return here;
                    break;
                case field_kind::bin_ptr:
                    if (p[k] != q[k]) return here;
                    break;
                case field_kind::str_rows:
                    // Row k starts at byte k * w and is compared up to w bytes or its terminator.
                    if (std::strncmp(p + k * w, q + k * w, static_cast<size_t>(w)) != 0) return here;
                    break;
                default:
                    // For an array of nested pointers, each element goes through cmp_value. A null
                    // element must be null on both sides.
                    r = cmp_value(*f.target, load<const void*>(p + k * 8), load<const void*>(q + k * 8), &s, here);
                    if (!r.empty()) return r;
                    break;
                }
            }
            break;
        }
        }
    }
    return "";
}

} // namespace

void* make_sample(const instruction& inst, int variant) { return make_value(inst, variant, kListLength); }

// The instruction name is the root of every reported path, for example "DataObjInp_PI.objPath".
std::string compare(const instruction& inst, const void* a, const void* b) {
    return cmp_value(inst, a, b, nullptr, inst.name);
}

} // namespace tevra::pack::testing
