// The message header's XML form, written and read without the packing
// engine: the same bytes the engine gives "MsgHeader_PI", at a fraction of
// its cost, since every message pays for one of each.
#include "core/src/net/framing.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>

#include <tevra/limits.h>

namespace tevra::framing {

namespace {

// Appends n bytes of text to out; false when they do not fit before end.
bool append(char*& out, const char* end, const char* text, size_t n)
{
    if (static_cast<size_t>(end - out) < n) {
        return false;
    }
    std::memcpy(out, text, n);
    out += n;
    return true;
}

// Appends text with the XML entities the packing engine writes.
bool append_escaped(char*& out, const char* end, const char* text)
{
    for (const char* c = text; *c; ++c) {
        const char* entity = nullptr;
        switch (*c) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        case '\'': entity = "&apos;"; break;
        default:
            if (out == end) {
                return false;
            }
            *out++ = *c;
            continue;
        }
        if (!append(out, end, entity, std::strlen(entity))) {
            return false;
        }
    }
    return true;
}

// One numeric element, "<tag>value</tag>\n"; open is "<tag>", close is
// "</tag>\n".
struct number_element {
    const char* open;
    size_t open_len;
    const char* close;
    size_t close_len;
};

template <size_t Open, size_t Close>
constexpr number_element element(const char (&open)[Open], const char (&close)[Close])
{
    return {open, Open - 1, close, Close - 1};
}

constexpr number_element header_numbers[] = {
    element("<msgLen>", "</msgLen>\n"),
    element("<errorLen>", "</errorLen>\n"),
    element("<bsLen>", "</bsLen>\n"),
    element("<intInfo>", "</intInfo>\n"),
};

bool append_number(char*& out, const char* end, const number_element& e, int value)
{
    char digits[16];
    const auto [last, error] = std::to_chars(digits, digits + sizeof digits, value);
    return error == std::errc() && append(out, end, e.open, e.open_len) &&
           append(out, end, digits, static_cast<size_t>(last - digits)) && append(out, end, e.close, e.close_len);
}

// Consumes literal (n bytes) from in; false when in does not start with it.
bool take(const char*& in, const char* end, const char* literal, size_t n)
{
    if (static_cast<size_t>(end - in) < n || std::memcmp(in, literal, n) != 0) {
        return false;
    }
    in += n;
    return true;
}

template <size_t N>
bool take(const char*& in, const char* end, const char (&literal)[N])
{
    return take(in, end, literal, N - 1);
}

// A number as the engine writes it: "0", or an optional "-" and digits
// without a leading zero, within int range.
bool take_number(const char*& in, const char* end, const number_element& e, int* value)
{
    if (!take(in, end, e.open, e.open_len)) {
        return false;
    }
    const bool negative = in < end && *in == '-';
    const char* digits = negative ? in + 1 : in;
    const char* p = digits;
    int64_t v = 0;
    while (p < end && *p >= '0' && *p <= '9' && p - digits < 11) {
        v = v * 10 + (*p - '0');
        ++p;
    }
    const size_t count = static_cast<size_t>(p - digits);
    if (count == 0 || (count > 1 && *digits == '0') || (negative && v == 0)) {
        return false;
    }
    v = negative ? -v : v;
    if (v < INT32_MIN || v > INT32_MAX) {
        return false;
    }
    in = p;
    if (!take(in, end, e.close, e.close_len)) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

} // namespace

int encode_header_xml(const msgHeader_t& header, char* out, size_t size)
{
    char* p = out;
    const char* end = out + size;
    char type[HEADER_TYPE_LEN];
    std::memcpy(type, header.type, sizeof type);
    type[sizeof type - 1] = '\0';
    constexpr const char open[] = "<MsgHeader_PI>\n<type>";
    constexpr const char type_end[] = "</type>\n";
    constexpr const char close[] = "</MsgHeader_PI>\n";
    const bool fits = append(p, end, open, sizeof open - 1) && append_escaped(p, end, type) &&
                      append(p, end, type_end, sizeof type_end - 1) &&
                      append_number(p, end, header_numbers[0], header.msgLen) &&
                      append_number(p, end, header_numbers[1], header.errorLen) &&
                      append_number(p, end, header_numbers[2], header.bsLen) &&
                      append_number(p, end, header_numbers[3], header.intInfo) && append(p, end, close, sizeof close - 1);
    return fits ? static_cast<int>(p - out) : -1;
}

bool decode_header_xml(const char* in, size_t len, msgHeader_t* header)
{
    const char* p = in;
    const char* end = in + len;
    msgHeader_t h{};
    if (!take(p, end, "<MsgHeader_PI>\n<type>")) {
        return false;
    }
    size_t n = 0;
    while (p + n < end && p[n] != '<') {
        const char c = p[n];
        if (c == '&' || c == '>' || c == '"' || c == '\'' || c == '\0' || n + 1 >= sizeof h.type) {
            return false; // entities and the rest are the engine's to read
        }
        h.type[n] = c;
        ++n;
    }
    p += n;
    const bool whole = take(p, end, "</type>\n") && take_number(p, end, header_numbers[0], &h.msgLen) &&
                       take_number(p, end, header_numbers[1], &h.errorLen) &&
                       take_number(p, end, header_numbers[2], &h.bsLen) &&
                       take_number(p, end, header_numbers[3], &h.intInfo) && take(p, end, "</MsgHeader_PI>\n") &&
                       p == end;
    if (!whole) {
        return false;
    }
    *header = h;
    return true;
}

} // namespace tevra::framing
