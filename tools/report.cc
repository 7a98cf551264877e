// report.cc - writes pelkinfo's report tree as indented text or as JSON.
#include "report.h"

#include <stdarg.h>
#include <stdio.h>

// Formats into a fixed 512-byte buffer; vsnprintf cuts longer results to 511 bytes plus the
// terminator. Strings from the tree are therefore appended directly by the writers below, and only
// numbers and escapes pass through here.
std::string Fmt(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

namespace {

void JsonString(const std::string &s, std::string &out) {
    out += '"';
    // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and
    // pass the c < 0x20 test.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            out += Fmt("\\u%04x", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

} // namespace

// Writes no leading pad and no trailing newline, because the caller has already placed the cursor,
// for example after "key: ".
void Json(const Value &v, int indent, std::string &out) {
    const std::string pad(static_cast<size_t>(indent) + 2, ' ');
    const std::string close(static_cast<size_t>(indent), ' ');
    switch (v.kind) {
    case Value::kNull:
        out += "null";
        break;
    case Value::kBool:
        out += v.b ? "true" : "false";
        break;
    case Value::kInt:
    case Value::kHex:
        // JSON has no hex literals, so a kHex of 0x10 is written as 16.
        out += Fmt("%lld", v.i);
        break;
    case Value::kStr:
        JsonString(v.s, out);
        break;
    case Value::kObj:
        if (v.items.empty()) {
            out += "{}";
            break;
        }
        out += "{\n";
        for (size_t k = 0; k < v.items.size(); k++) {
            out += pad;
            JsonString(v.keys[k], out);
            out += ": ";
            Json(v.items[k], indent + 2, out);
            out += k + 1 < v.items.size() ? ",\n" : "\n";
        }
        out += close + "}";
        break;
    case Value::kArr: {
        if (v.items.empty()) {
            out += "[]";
            break;
        }
        // Arrays of scalars stay on one line, as in [1, 2]; one nested object or array puts each
        // element on its own line.
        const bool flat = v.AllScalar();
        out += flat ? "[" : "[\n";
        for (size_t k = 0; k < v.items.size(); k++) {
            if (!flat)
                out += pad;
            Json(v.items[k], indent + 2, out);
            if (k + 1 < v.items.size())
                out += flat ? ", " : ",\n";
        }
        out += flat ? "]" : "\n" + close + "]";
        break;
    }
    }
}

namespace {

std::string TextScalar(const Value &v) {
    switch (v.kind) {
    case Value::kBool:
        return v.b ? "yes" : "no";
    case Value::kInt:
        return Fmt("%lld", v.i);
    case Value::kHex:
        // Value::Hex stores its argument in the signed field i; the cast back restores the bits
        // for %llx.
        return Fmt("0x%llx", static_cast<unsigned long long>(v.i));
    case Value::kStr:
        return v.s;
    default:
        return "-";
    }
}

// One line for an object of scalars: "a 1, b 2".
std::string TextInline(const Value &v) {
    std::string s;
    for (size_t k = 0; k < v.items.size(); k++) {
        if (!s.empty())
            s += ", ";
        // A nested object or array is shortened to "...", which keeps the result on one line.
        s += v.keys[k] + " " + (v.items[k].Scalar() ? TextScalar(v.items[k]) : "...");
    }
    return s;
}

} // namespace

// v must be an object: keys[k] is read for each item, and Push adds no key.
void Text(const Value &v, int indent, std::string &out) {
    const std::string pad(static_cast<size_t>(indent), ' ');
    for (size_t k = 0; k < v.items.size(); k++) {
        const std::string &key = v.keys[k];
        const Value &c = v.items[k];
        if (c.Scalar()) {
            out += pad + key + ": " + TextScalar(c) + "\n";
        } else if (c.kind == Value::kObj && !c.items.empty() && c.items.size() <= 5 && c.AllScalar() &&
                   TextInline(c).size() <= 60) {
            // The 60-character limit covers the inline text alone, not the pad or key.
            out += pad + key + ": " + TextInline(c) + "\n";
        } else if (c.kind == Value::kObj) {
            // An empty object also lands here and prints just its key line, since the recursion
            // has no items to write.
            out += pad + key + ":\n";
            Text(c, indent + 2, out);
        } else if (c.AllScalar()) {
            std::string line;
            for (const Value &e : c.items) {
                if (!line.empty())
                    line += ' ';
                line += TextScalar(e);
            }
            // AllScalar is true for an empty array, hence the "none" case.
            out += pad + key + ": " + (c.items.empty() ? "none" : line) + "\n";
        } else {
            out += pad + key + ":\n";
            for (const Value &e : c.items)
                out += pad + "  " + (e.kind == Value::kObj ? TextInline(e) : TextScalar(e)) + "\n";
        }
    }
}
