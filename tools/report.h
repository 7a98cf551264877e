// report.h - pelkinfo's report: a tree of values that the inspection fills
// and that is written out as indented text or as JSON.
#pragma once

#include <string>
#include <utility>
#include <vector>

// printf into a string (at most 511 bytes).
std::string Fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

struct Value {
    enum Kind { kNull, kBool, kInt, kHex, kStr, kObj, kArr } kind = kNull;
    bool b = false;
    long long i = 0;
    std::string s;
    std::vector<std::string> keys; // of an object, one per item
    std::vector<Value> items;      // members of an object, elements of an array

    static Value Obj() { return Of(kObj); }
    static Value Arr() { return Of(kArr); }
    static Value Int(long long x) {
        Value v = Of(kInt);
        v.i = x;
        return v;
    }
    static Value Hex(unsigned long long x) {
        Value v = Of(kHex);
        v.i = static_cast<long long>(x);
        return v;
    }
    static Value Str(const std::string &x) {
        Value v = Of(kStr);
        v.s = x;
        return v;
    }
    static Value Bool(bool x) {
        Value v = Of(kBool);
        v.b = x;
        return v;
    }
    static Value Of(Kind k) {
        Value v;
        v.kind = k;
        return v;
    }

    Value &Set(const std::string &key, Value v) {
        keys.push_back(key);
        items.push_back(std::move(v));
        return items.back();
    }
    Value &Push(Value v) {
        items.push_back(std::move(v));
        return items.back();
    }
    bool Scalar() const { return kind != kObj && kind != kArr; }
    bool AllScalar() const {
        for (const Value &e : items)
            if (!e.Scalar())
                return false;
        return true;
    }
};

// Appends v as JSON, nested objects indented by `indent` + 2.
void Json(const Value &v, int indent, std::string &out);
// Appends v as indented "key: value" text.
void Text(const Value &v, int indent, std::string &out);
