// The XML protocol: <Name_PI><field>value</field>...</Name_PI>, one element
// per line. Texts escape & < > " '; binary data is Base64; a null pointer is
// an absent element, or <tag/> where the next field has the same tag.
#ifndef TEVRA_RUNTIME_PACK_XML_CODEC_HPP
#define TEVRA_RUNTIME_PACK_XML_CODEC_HPP

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <tevra/error_codes.h>

#include "buffer.hpp"

namespace tevra::pack {

// Base64 (RFC 4648, padded); decode is strict and returns false on any fault.
void base64_append(out_buffer& out, const unsigned char* in, size_t n);
bool base64_decode(const char* in, size_t n, unsigned char* out, size_t expect);

// Writes XML into out_buffer. Structures open with "<tag>" on a line of their own, and leaf values
// become "<tag>value</tag>" lines. Pack calls begin, the put functions and end in field order.
class xml_encoder {
  public:
    explicit xml_encoder(out_buffer& out) : out_(out) {}

    // The newline after the opening tag puts the fields on the following lines. end writes the
    // matching "</tag>" line.
    void begin(const std::string& tag) {
        open(tag);
        out_.put('\n');
    }
    void end(const std::string& tag) {
        close(tag);
    }
    void put_int(const std::string& tag, int32_t v) { put_number(tag, static_cast<int64_t>(v)); }
    void put_i64(const std::string& tag, int64_t v) { put_number(tag, v); }
    // A char is written as its decimal value, 0 to 255, which get_char accepts back.
    void put_char(const std::string& tag, unsigned char v) { put_number(tag, v); }
    void put_float(const std::string& tag, float v) {
        char buf[40];
        // Nine significant digits are enough to read a float back to the same value. Example: 0.1f
        // is written as "0.100000001".
        int n = std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
        open(tag);
        out_.append(buf, static_cast<size_t>(n));
        close(tag);
    }
    // run marks the start of the text not yet copied. Plain spans are copied in bulk, and each
    // special character is replaced by its entity. Example: "a<b" is written as "a", "&lt;", "b".
    void put_text(const std::string& tag, const char* s, size_t n) {
        open(tag);
        size_t run = 0;
        for (size_t i = 0; i < n; ++i) {
            const char* entity = nullptr;
            switch (s[i]) {
            case '&': entity = "&amp;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            case '"': entity = "&quot;"; break;
            case '\'': entity = "&apos;"; break;
            default: continue;
            }
            out_.append(s + run, i - run);
            out_.append(entity, std::strlen(entity));
            run = i + 1;
        }
        out_.append(s + run, n - run);
        close(tag);
    }
    void put_bytes(const std::string& tag, const void* p, size_t n) {
        open(tag);
        base64_append(out_, static_cast<const unsigned char*>(p), n);
        close(tag);
    }
    // In XML the element itself shows that a value is present, so no marker is written.
    void present(const std::string&) {}
    // Without explicit_null nothing is written. With it, "<tag/>" is written, which the decoder's
    // present consumes and reports as 0.
    void null_ptr(const std::string& tag, bool explicit_null) {
        if (explicit_null) {
            out_.put('<');
            out_.append(tag.data(), tag.size());
            out_.append("/>\n", 3);
        }
    }

  private:
    void open(const std::string& tag) {
        out_.put('<');
        out_.append(tag.data(), tag.size());
        out_.put('>');
    }
    void close(const std::string& tag) {
        out_.append("</", 2);
        out_.append(tag.data(), tag.size());
        out_.append(">\n", 2);
    }
    void put_number(const std::string& tag, int64_t v) {
        // 24 bytes hold any int64 in decimal (at most 20 characters with the sign) plus the NUL.
        char buf[24];
        int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
        open(tag);
        out_.append(buf, static_cast<size_t>(n));
        close(tag);
    }
    out_buffer& out_;
};

// pos_ moves forward through [data, data+len). Each read demands an exact tag, with whitespace
// allowed before tags. Allocations made for texts are charged to the shared budget.
class xml_decoder {
  public:
    xml_decoder(const char* data, size_t len, alloc_budget& budget)
        : pos_(data), end_(data + len), budget_(budget) {}

    // The walk uses this as an upper bound on element counts.
    size_t remaining() const { return static_cast<size_t>(end_ - pos_); }
    bool charge(size_t n) { return budget_.charge(n); }

    int begin(const std::string& tag) { return expect_open(tag) ? 0 : SYS_UNPACK_DATA_ERR; }
    int end(const std::string& tag) { return expect_close(tag) ? 0 : SYS_UNPACK_DATA_ERR; }

    int get_int(const std::string& tag, int32_t* v) {
        int64_t w = 0;
        int status = get_number(tag, &w);
        if (status < 0) return status;
        // Values outside int32 are refused instead of being truncated.
        if (w < INT32_MIN || w > INT32_MAX) return SYS_UNPACK_DATA_ERR;
        *v = static_cast<int32_t>(w);
        return 0;
    }
    int get_i64(const std::string& tag, int64_t* v) { return get_number(tag, v); }
    int get_char(const std::string& tag, unsigned char* v) {
        int64_t w = 0;
        int status = get_number(tag, &w);
        if (status < 0) return status;
        if (w < 0 || w > 255) return SYS_UNPACK_DATA_ERR;
        *v = static_cast<unsigned char>(w);
        return 0;
    }
    int get_float(const std::string& tag, float* v) {
        const char* s = nullptr;
        size_t n = 0;
        // strtof needs a terminated string, so 1 to 40 bytes of content are copied into a local
        // buffer.
        if (!element(tag, &s, &n) || n == 0 || n > 40) return SYS_UNPACK_DATA_ERR;
        char buf[48];
        std::memcpy(buf, s, n);
        buf[n] = '\0';
        char* stop = nullptr;
        *v = std::strtof(buf, &stop);
        // The number must use up the whole content; trailing text is an error.
        if (stop != buf + n) return SYS_UNPACK_DATA_ERR;
        return expect_close(tag) ? 0 : SYS_UNPACK_DATA_ERR;
    }
    int get_text_fixed(const std::string& tag, char* dst, size_t cap) {
        const char* s = nullptr;
        size_t n = 0;
        if (!element(tag, &s, &n)) return SYS_UNPACK_DATA_ERR;
        size_t out = 0;
        // cap - 1 keeps one byte free for the NUL written next.
        if (!unescape(s, n, dst, cap - 1, &out)) return SYS_UNPACK_DATA_ERR;
        dst[out] = '\0';
        return expect_close(tag) ? 0 : SYS_UNPACK_DATA_ERR;
    }
    int get_text_alloc(const std::string& tag, char** result) {
        const char* s = nullptr;
        size_t n = 0;
        if (!element(tag, &s, &n)) return SYS_UNPACK_DATA_ERR;
        // Each entity decodes to one character, so the output never needs more than the raw
        // length. One extra byte is charged for the NUL.
        if (!budget_.charge(n + 1)) return SYS_PACK_LIMIT_EXCEEDED;
        char* d = static_cast<char*>(std::malloc(n + 1));
        if (d == nullptr) return SYS_MALLOC_ERR;
        size_t out = 0;
        if (!unescape(s, n, d, n, &out)) {
            std::free(d);
            return SYS_UNPACK_DATA_ERR;
        }
        d[out] = '\0';
        // The buffer is freed on every failure; result is written only on success.
        if (!expect_close(tag)) {
            std::free(d);
            return SYS_UNPACK_DATA_ERR;
        }
        *result = d;
        return 0;
    }
    int get_bytes(const std::string& tag, void* dst, size_t n) {
        const char* s = nullptr;
        size_t len = 0;
        if (!element(tag, &s, &len)) return SYS_UNPACK_DATA_ERR;
        // The content is Base64 text; n is the exact byte count the caller allocated.
        if (!base64_decode(s, len, static_cast<unsigned char*>(dst), n)) return SYS_UNPACK_DATA_ERR;
        return expect_close(tag) ? 0 : SYS_UNPACK_DATA_ERR;
    }
    // 1 when <tag> follows (not consumed), 0 for <tag/> (consumed) or another
    // element.
    int present(const std::string& tag) {
        // Examples for tag "a": "<a/>" consumes 4 bytes and returns 0. "<a>" returns 1 and
        // consumes nothing, so the following get opens it itself. "<b>" returns 0 and consumes
        // nothing.
        skip_ws();
        if (!starts_tag(tag)) return 0;
        const char* after = pos_ + 1 + tag.size();
        // after lies inside the input because starts_tag required tag.size() + 2 bytes.
        if (*after == '>') return 1;
        // starts_tag only guaranteed one byte after the name, so the '>' of "/>" is bounds-checked
        // here.
        if (*after == '/' && after + 1 < end_ && after[1] == '>') {
            pos_ = after + 2;
            return 0;
        }
        return 0;
    }
    // After the last element, only whitespace and NUL bytes may remain.
    int finish() {
        while (pos_ < end_ && (is_ws(*pos_) || *pos_ == '\0')) ++pos_;
        return pos_ == end_ ? 0 : SYS_UNPACK_DATA_ERR;
    }

  private:
    static bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
    void skip_ws() {
        while (pos_ < end_ && is_ws(*pos_)) ++pos_;
    }
    // "<tag" followed by '>' or '/' is next.
    bool starts_tag(const std::string& tag) const {
        // The need covers '<', the name and one following byte.
        size_t need = tag.size() + 2;
        if (remaining() < need || pos_[0] != '<') return false;
        if (std::memcmp(pos_ + 1, tag.data(), tag.size()) != 0) return false;
        char c = pos_[1 + tag.size()];
        return c == '>' || c == '/';
    }
    bool expect_open(const std::string& tag) {
        skip_ws();
        // Only "<tag>" opens an element; "<tag/>" is left for present. On success the cursor moves
        // past the '>'.
        if (!starts_tag(tag) || pos_[1 + tag.size()] != '>') return false;
        pos_ += tag.size() + 2;
        return true;
    }
    bool expect_close(const std::string& tag) {
        skip_ws();
        // The closing tag "</" + tag + ">" is tag.size() + 3 bytes long.
        size_t need = tag.size() + 3;
        if (remaining() < need || pos_[0] != '<' || pos_[1] != '/' ||
            std::memcmp(pos_ + 2, tag.data(), tag.size()) != 0 || pos_[2 + tag.size()] != '>') {
            return false;
        }
        pos_ += need;
        return true;
    }
    // Opens <tag> and returns its raw content up to the next '<'.
    bool element(const std::string& tag, const char** s, size_t* n) {
        if (!expect_open(tag)) return false;
        const void* lt = std::memchr(pos_, '<', remaining());
        if (lt == nullptr) return false;
        *s = pos_;
        *n = static_cast<size_t>(static_cast<const char*>(lt) - pos_);
        pos_ = static_cast<const char*>(lt);
        return true;
    }
    int get_number(const std::string& tag, int64_t* v) {
        const char* s = nullptr;
        size_t n = 0;
        if (!element(tag, &s, &n)) return SYS_UNPACK_DATA_ERR;
        size_t i = 0;
        // Accepts only an optional '-' followed by digits, with no '+' and no spaces. Empty
        // content or a lone "-" fails.
        bool negative = n > 0 && s[0] == '-';
        if (negative) ++i;
        if (i == n) return SYS_UNPACK_DATA_ERR;
        uint64_t u = 0;
        for (; i < n; ++i) {
            if (s[i] < '0' || s[i] > '9') return SYS_UNPACK_DATA_ERR;
            uint64_t digit = static_cast<uint64_t>(s[i] - '0');
            // Checked before multiplying so that u * 10 + digit cannot wrap.
            if (u > (UINT64_MAX - digit) / 10) return SYS_UNPACK_DATA_ERR;
            u = u * 10 + digit;
        }
        // A negative number may reach magnitude 2^63, which is INT64_MIN; a positive one stops at
        // 2^63 - 1. Computing 0 - u in unsigned arithmetic produces the negative value.
        uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
        if (u > limit) return SYS_UNPACK_DATA_ERR;
        *v = negative ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
        return expect_close(tag) ? 0 : SYS_UNPACK_DATA_ERR;
    }
    // Decodes the five entities; no NUL, no other '&' form. At most cap
    // bytes out.
    static bool unescape(const char* s, size_t n, char* d, size_t cap, size_t* out) {
        static const struct {
            const char* text;
            size_t len;
            char c;
        } kEntities[] = {{"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}};
        size_t o = 0;
        for (size_t i = 0; i < n;) {
            char c = s[i];
            // A NUL inside text is refused.
            if (c == '\0') return false;
            if (c == '&') {
                bool known = false;
                for (const auto& e : kEntities) {
                    // n - i >= e.len keeps the comparison inside the content.
                    if (n - i >= e.len && std::memcmp(s + i, e.text, e.len) == 0) {
                        c = e.c;
                        i += e.len;
                        known = true;
                        break;
                    }
                }
                if (!known) return false;
            } else {
                ++i;
            }
            // Capacity is checked before every write. get_text_fixed passes its size minus one,
            // leaving room for the NUL.
            if (o >= cap) return false;
            d[o++] = c;
        }
        *out = o;
        return true;
    }
    // pos_ is the next unread byte, end_ is one past the last byte, and budget_ is the allocation
    // budget shared with the walk.
    const char* pos_;
    const char* end_;
    alloc_budget& budget_;
};

} // namespace tevra::pack

#endif
