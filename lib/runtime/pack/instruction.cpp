// Parsing of packing instructions and the process-wide cache of parsed ones.
#include "instruction.hpp"
#include "instruction_source.hpp"

#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <tevra/error_codes.h>
#include <tevra/gen_query.h>
#include <tevra/limits.h>
#include <tevra/log.h>

namespace tevra::pack {
namespace {

struct named_size {
    const char* name;
    int64_t value;
};

// Sizes an instruction may name; the in-memory structures use the same macros.
constexpr named_size kSizes[] = {
    {"NAME_LEN", NAME_LEN},
    {"MAX_NAME_LEN", MAX_NAME_LEN},
    {"LONG_NAME_LEN", LONG_NAME_LEN},
    {"HUGE_NAME_LEN", HUGE_NAME_LEN},
    {"META_STR_LEN", META_STR_LEN},
    {"TIME_LEN", TIME_LEN},
    {"SHORT_STR_LEN", SHORT_STR_LEN},
    {"CHALLENGE_LEN", CHALLENGE_LEN},
    {"RESPONSE_LEN", RESPONSE_LEN},
    {"MAX_PASSWORD_LEN", MAX_PASSWORD_LEN},
    {"ERR_MSG_LEN", ERR_MSG_LEN},
    {"HEADER_TYPE_LEN", HEADER_TYPE_LEN},
    {"MAX_SQL_ATTR", MAX_SQL_ATTR},
    {"MAX_RESTART_SEGMENTS", MAX_RESTART_SEGMENTS},
};

using cache_key = std::pair<const packInstruct_t*, std::string>;

// Parsed instructions live as long as the process; lookups take the shared
// lock, parsing takes the exclusive one.
struct instruction_cache {
    // Lookups share this lock; parsing and rolling back take it exclusively.
    std::shared_mutex mutex;
    // Keyed by table address and name, so the same name in two tables is parsed and cached
    // separately.
    std::map<cache_key, std::unique_ptr<instruction>> parsed;
};

// A function-local static, built on first use and kept until the process ends.
instruction_cache& cache() {
    static instruction_cache the_cache;
    return the_cache;
}

// Scans until a null name or the PACK_TABLE_END_PI entry and returns the declaration text of the
// first entry with this name; a null table gives null.
const char* text_in_array(const packInstruct_t* table, const char* name) {
    if (table == nullptr) {
        return nullptr;
    }
    for (const packInstruct_t* r = table; r->name != nullptr; ++r) {
        if (std::strcmp(r->name, PACK_TABLE_END_PI) == 0) {
            break;
        }
        if (std::strcmp(r->name, name) == 0) {
            return r->packInstruct;
        }
    }
    return nullptr;
}

// Constant-initialised, so a registration made while the library loads is
// never overwritten by this file's own initialisation.
std::atomic<instruction_lookup> g_registered_lookup{nullptr};

// The text of name: the caller's table, the registered one, the generic one.
const char* find_text(const packInstruct_t* table, const std::string& name) {
    // With a null table this finds nothing, so the registered lookup and then GrixPackTable
    // answer.
    if (const char* t = text_in_array(table, name.c_str())) {
        return t;
    }
    if (const instruction_lookup lookup = g_registered_lookup.load(std::memory_order_acquire)) {
        if (const char* t = lookup(name.c_str())) {
            return t;
        }
    }
    if (table != GrixPackTable) {
        return text_in_array(GrixPackTable, name.c_str());
    }
    return nullptr;
}

// Only leading and trailing whitespace is removed.
std::string trim(const std::string& s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Letters, digits and underscores, not starting with a digit: "ssLen" passes, "2x" and "a-b" do
// not.
bool is_identifier(const std::string& s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) {
        return false;
    }
    for (char c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
            return false;
        }
    }
    return true;
}

// Rounds v up to a multiple of a: align_up(10, 4) is 12.
size_t align_up(size_t v, size_t a) { return (v + a - 1) / a * a; }

class parser {
  public:
    // The store is the shared cache, which the caller must hold exclusively for the parser's whole
    // life.
    parser(const packInstruct_t* table, std::map<cache_key, std::unique_ptr<instruction>>& store)
        : table_(table), store_(store) {}

    // Parses name and everything it names; new entries go to added_.
    int resolve(const std::string& name, int depth, const instruction** out, bool need_complete) {
        auto it = store_.find({table_, name});
        if (it != store_.end()) {
            // need_complete is true for inline structures, which need the finished size of their
            // target; a pointer to an instruction still being parsed passes need_complete false
            // and gets the unfinished entry.
            if (need_complete && in_progress(it->second.get())) {
                grixLog(LOG_ERROR, "pack: instruction %s contains itself", name.c_str());
                return SYS_PACK_INSTRUCT_FORMAT_ERR;
            }
            *out = it->second.get();
            return 0;
        }
        // Depth grows by one for each struct reference, so a chain of nested instructions deeper
        // than kMaxNesting is refused.
        if (depth > kMaxNesting) {
            return SYS_PACK_LIMIT_EXCEEDED;
        }
        const char* text = find_text(table_, name);
        if (text == nullptr) {
            grixLog(LOG_ERROR, "pack: unknown instruction %s", name.c_str());
            return SYS_PACK_UNKNOWN_INSTRUCTION;
        }
        // The entry goes into the store before its fields are parsed, so a reference back to it
        // while parsing finds it and in_progress can spot an inline self-containment.
        auto owned = std::make_unique<instruction>();
        instruction* inst = owned.get();
        inst->name = name;
        inst->text = text;
        store_.emplace(cache_key{table_, name}, std::move(owned));
        added_.push_back(name);
        progress_.push_back(inst);
        int status = parse_fields(*inst, depth);
        progress_.pop_back();
        // On failure the partial entry and any dependencies parsed so far stay in the store until
        // the caller runs roll_back.
        if (status < 0) {
            return status;
        }
        *out = inst;
        return 0;
    }

    // Removes what this parse added (after a failure).
    void roll_back() {
        for (const std::string& n : added_) {
            store_.erase({table_, n});
        }
    }

  private:
    // progress_ holds the instructions whose fields are being parsed, innermost last.
    bool in_progress(const instruction* inst) const {
        for (const instruction* p : progress_) {
            if (p == inst) return true;
        }
        return false;
    }

    int format_error(const instruction& inst, const std::string& decl) {
        grixLog(LOG_ERROR, "pack: bad declaration \"%s\" in %s", decl.c_str(), inst.name.c_str());
        return SYS_PACK_INSTRUCT_FORMAT_ERR;
    }

    // A SIZE or COUNT: a number, a size name, or an earlier int field.
    bool parse_count(const std::string& raw, const instruction& inst, bool constant_only, count_ref& out) {
        std::string s = trim(raw);
        if (s.empty()) return false;
        // Digits only; the value is checked before each digit is added, so it stays well within
        // int64_t. "10" gives 10, "1a" fails.
        if (std::isdigit(static_cast<unsigned char>(s[0]))) {
            int64_t v = 0;
            for (char c : s) {
                if (!std::isdigit(static_cast<unsigned char>(c)) || v > (1 << 30)) return false;
                v = v * 10 + (c - '0');
            }
            out.constant = v;
            return true;
        }
        for (const named_size& n : kSizes) {
            if (s == n.name) {
                out.constant = n.value;
                return true;
            }
        }
        // Size names such as NAME_LEN are always accepted; a field name is accepted only when
        // constant_only is false.
        if (constant_only || !is_identifier(s)) return false;
        out.field = s;
        // Only an earlier int field of this instruction counts: in KeyValPair_PI "ssLen" gets
        // offset 0, while "rowCnt" in SqlResult_PI is not a field there and keeps no local offset.
        for (const field& f : inst.fields) {
            if (f.kind == field_kind::int32 && f.name == s) {
                out.local_offset = static_cast<std::ptrdiff_t>(f.offset);
                return true;
            }
        }
        return true; // resolved in an enclosing structure at run time
    }

    // Declarations are split on ';' and laid out in order with C-style alignment: "int a; double
    // b;" puts a at offset 0 and b at offset 8, giving size 16 and alignment 8. Text after the
    // last ';' must be blank.
    int parse_fields(instruction& inst, int depth) {
        const std::string& text = inst.text;
        size_t pos = 0;
        size_t offset = 0;
        size_t align = 1;
        while (pos < text.size()) {
            size_t semi = text.find(';', pos);
            if (semi == std::string::npos) {
                if (!trim(text.substr(pos)).empty()) return format_error(inst, text.substr(pos));
                break;
            }
            std::string decl = trim(text.substr(pos, semi - pos));
            pos = semi + 1;
            if (decl.empty()) continue;
            field f{};
            int status = parse_decl(inst, decl, depth, f);
            if (status < 0) return status;
            size_t a = field_align(f);
            offset = align_up(offset, a);
            f.offset = offset;
            offset += f.size;
            align = std::max(align, a);
            inst.fields.push_back(std::move(f));
        }
        // An instruction with no fields is refused.
        if (inst.fields.empty()) return format_error(inst, text);
        // A bare "str name" field is allowed only as the sole field, as in STR_PI; the instruction
        // is then marked as a text value.
        for (const field& f : inst.fields) {
            if (f.kind == field_kind::str_value && inst.fields.size() != 1) {
                return format_error(inst, f.name);
            }
        }
        inst.text_value = inst.fields[0].kind == field_kind::str_value;
        // A field gets explicit_null when its XML tag equals the next field's tag; the last field
        // never gets it.
        for (size_t i = 0; i + 1 < inst.fields.size(); ++i) {
            inst.fields[i].explicit_null = xml_tag(inst.fields[i]) == xml_tag(inst.fields[i + 1]);
        }
        inst.align = align;
        // The total size is rounded to the largest field alignment, so 12 bytes with alignment 8
        // become 16.
        inst.size = align_up(offset, align);
        return 0;
    }

    // Typed pointers all share the tag "?", struct fields use their target instruction's name, and
    // all others use the field name.
    static const std::string& xml_tag(const field& f) {
        static const std::string run_time_tag = "?";
        if (f.kind == field_kind::typed_ptr) return run_time_tag;
        return f.target != nullptr ? f.target->name : f.name;
    }

    // The kinds not listed, the pointer kinds, take pointer alignment; a nested structure takes
    // the alignment of its target.
    static size_t field_align(const field& f) {
        switch (f.kind) {
        case field_kind::int32:
        case field_kind::flt: return 4;
        case field_kind::int64: return 8;
        case field_kind::chr:
        case field_kind::str_fixed:
        case field_kind::str_value: return 1;
        case field_kind::nested:
        case field_kind::nested_array: return f.target->align;
        default: return alignof(void*);
        }
    }

    // A declaration is a type word, an optional '*', a name, then one [X], or one or more (X)
    // groups; which combinations are valid depends on the type below.
    int parse_decl(instruction& inst, const std::string& decl, int depth, field& f) {
        // type word, then the rest (optionally starting with '*')
        size_t sp = decl.find_first_of(" \t");
        if (sp == std::string::npos) return format_error(inst, decl);
        std::string type = decl.substr(0, sp);
        std::string rest = trim(decl.substr(sp));
        bool star = false;
        if (!rest.empty() && rest[0] == '*') {
            star = true;
            rest = trim(rest.substr(1));
        }
        // name, then [X] or (X) or (X)(Y)
        size_t cut = rest.find_first_of("[(");
        std::string name = trim(rest.substr(0, cut));
        std::string bracket;
        std::vector<std::string> parens;
        while (cut != std::string::npos && cut < rest.size()) {
            char open = rest[cut];
            char close = open == '[' ? ']' : ')';
            size_t end = rest.find(close, cut);
            if (end == std::string::npos) return format_error(inst, decl);
            std::string inside = rest.substr(cut + 1, end - cut - 1);
            if (open == '[') {
                if (!bracket.empty() || !parens.empty()) return format_error(inst, decl);
                // An empty "[]" is kept as a single space so it still counts as a bracket;
                // parse_count then trims it to nothing and rejects it.
                bracket = inside.empty() ? std::string(" ") : inside;
            } else {
                if (!bracket.empty()) return format_error(inst, decl);
                parens.push_back(inside);
            }
            cut = end + 1;
            while (cut < rest.size() && std::isspace(static_cast<unsigned char>(rest[cut]))) ++cut;
            // Anything after a closing bracket other than another opening one is refused.
            if (cut < rest.size() && rest[cut] != '[' && rest[cut] != '(') return format_error(inst, decl);
        }
        if (!is_identifier(name)) return format_error(inst, decl);
        for (const field& other : inst.fields) {
            // Names must be unique within an instruction, except for struct fields, whose name is
            // the target instruction's name.
            if (type != "struct" && other.name == name) return format_error(inst, decl);
        }
        f.name = name;
        bool has_bracket = !bracket.empty();
        const size_t ptr = sizeof(void*);

        // "double" becomes an 8-byte field of kind int64; with '*' and one (count) either type
        // becomes a pointer to an array sized by that count.
        if (type == "int" || type == "double") {
            bool wide = type == "double";
            if (!star && !has_bracket && parens.empty()) {
                f.kind = wide ? field_kind::int64 : field_kind::int32;
                f.size = wide ? 8 : 4;
                return 0;
            }
            if (star && !has_bracket && parens.size() == 1 && parse_count(parens[0], inst, false, f.count)) {
                f.kind = wide ? field_kind::int64_array_ptr : field_kind::int32_array_ptr;
                f.size = ptr;
                return 0;
            }
            return format_error(inst, decl);
        }
        // char and float exist only as plain scalars.
        if ((type == "char" || type == "float") && !star && !has_bracket && parens.empty()) {
            f.kind = type == "char" ? field_kind::chr : field_kind::flt;
            f.size = type == "char" ? 1 : 4;
            return 0;
        }
        // "str x[SIZE]" is inline text of a constant size, "str x" a bare text value, "*x" a
        // string pointer (the only form piStr allows), "*x[n]" an array of string pointers, and
        // "*x(n)(w)" rows of fixed width, as in SqlResult_PI's value(rowCnt)(reslen).
        if (type == "str" || type == "piStr") {
            if (!star && has_bracket && type == "str") {
                count_ref n;
                // constant_only is passed here, so the size must be a number or a size name, never
                // a field.
                if (!parse_count(bracket, inst, true, n) || n.constant <= 0) return format_error(inst, decl);
                f.kind = field_kind::str_fixed;
                f.fixed_len = f.size = static_cast<size_t>(n.constant);
                return 0;
            }
            if (!star && !has_bracket && parens.empty() && type == "str") {
                f.kind = field_kind::str_value;
                f.size = 0;
                return 0;
            }
            if (star && !has_bracket && parens.empty()) {
                f.kind = field_kind::str_ptr;
                f.size = ptr;
                return 0;
            }
            if (star && has_bracket && type == "str" && parse_count(bracket, inst, false, f.count)) {
                f.kind = field_kind::str_ptr_array;
                f.size = ptr;
                return 0;
            }
            if (star && parens.size() == 2 && type == "str" && parse_count(parens[0], inst, false, f.count) &&
                parse_count(parens[1], inst, false, f.width)) {
                f.kind = field_kind::str_rows;
                f.size = ptr;
                return 0;
            }
            return format_error(inst, decl);
        }
        // Binary data is only a pointer with a count in parentheses, as in BytesBuf_PI's "bin
        // *buf(buflen)".
        if (type == "bin") {
            if (star && !has_bracket && parens.size() == 1 && parse_count(parens[0], inst, false, f.count)) {
                f.kind = field_kind::bin_ptr;
                f.size = ptr;
                return 0;
            }
            return format_error(inst, decl);
        }
        // "?t" names an earlier string-pointer field whose text chooses the type at run time; in
        // MsParam_PI "?type *inOutStruct" uses "piStr *type". The type field must come before this
        // one.
        if (type.size() > 1 && type[0] == '?') {
            std::string type_field = type.substr(1);
            if (!star || has_bracket || !parens.empty()) return format_error(inst, decl);
            for (const field& other : inst.fields) {
                if (other.name == type_field && other.kind == field_kind::str_ptr) {
                    f.kind = field_kind::typed_ptr;
                    f.type_field_offset = other.offset;
                    f.size = ptr;
                    return 0;
                }
            }
            return format_error(inst, decl);
        }
        if (type == "struct") {
            if (!parens.empty()) return format_error(inst, decl);
            bool inline_struct = !star;
            const instruction* target = nullptr;
            // A link to the instruction being parsed is not resolved again; it points at the
            // unfinished entry, as in DataObjInfo_PI's trailing "struct *DataObjInfo_PI".
            if (star && name == inst.name) {
                target = &inst; // a list through a link to the same instruction
                f.self_link = !has_bracket;
            } else {
                // Inline structures need a finished target; pointers may refer to one still being
                // parsed.
                int status = resolve(name, depth + 1, &target, inline_struct);
                if (status < 0) return status;
            }
            f.target = target;
            if (!star && !has_bracket) {
                f.kind = field_kind::nested;
                // A target whose only field is a bare str cannot be embedded inline.
                if (target->text_value) return format_error(inst, decl);
                f.size = target->size;
                return 0;
            }
            // A fixed inline array takes count times the target's size: GenQueryOut_PI holds
            // MAX_SQL_ATTR SqlResult_PI records.
            if (!star && has_bracket) {
                count_ref n;
                if (!parse_count(bracket, inst, true, n) || n.constant <= 0 || target->text_value) {
                    return format_error(inst, decl);
                }
                f.kind = field_kind::nested_array;
                f.fixed_len = static_cast<size_t>(n.constant);
                f.size = f.fixed_len * target->size;
                return 0;
            }
            if (!has_bracket) {
                f.kind = field_kind::nested_ptr;
                f.size = ptr;
                return 0;
            }
            // A pointer array takes its count from a field or constant, as in RError_PI's "struct
            // *RErrMsg_PI[count]".
            if (!parse_count(bracket, inst, false, f.count)) return format_error(inst, decl);
            f.kind = field_kind::nested_ptr_array;
            f.size = ptr;
            return 0;
        }
        return format_error(inst, decl);
    }

    const packInstruct_t* table_;
    std::map<cache_key, std::unique_ptr<instruction>>& store_;
    // Names this parser inserted, so roll_back can erase exactly them.
    std::vector<std::string> added_;
    std::vector<const instruction*> progress_;
};

} // namespace

void register_instruction_lookup(instruction_lookup lookup) {
    // The release store pairs with the acquire load in find_text; a later call replaces the
    // earlier lookup.
    g_registered_lookup.store(lookup, std::memory_order_release);
}

// A hit needs only the shared lock; a miss parses under the exclusive lock. If another thread
// parsed the name between the two locks, resolve finds its entry and returns it.
int find_instruction(const char* name, const packInstruct_t* table, const instruction** out) {
    if (name == nullptr || out == nullptr) {
        return SYS_INTERNAL_NULL_INPUT_ERR;
    }
    instruction_cache& c = cache();
    cache_key key{table, name};
    {
        std::shared_lock lock(c.mutex);
        auto it = c.parsed.find(key);
        if (it != c.parsed.end()) {
            *out = it->second.get();
            return 0;
        }
    }
    std::unique_lock lock(c.mutex);
    parser p(table, c.parsed);
    int status = p.resolve(key.second, 0, out, true);
    // A failure removes every entry this call added, dependencies that parsed correctly included,
    // and leaves out null.
    if (status < 0) {
        p.roll_back();
        *out = nullptr;
    }
    return status;
}

} // namespace tevra::pack
