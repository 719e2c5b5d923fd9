#include "tools/json_text.h"

#include <cstdio>

namespace grafio::cli {
namespace {

// Length of the valid UTF-8 sequence starting at `text[at]`, or 0 when the
// byte there does not start one (overlong forms, surrogates and code points
// past U+10FFFF are not valid).
size_t Utf8Length(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

void AppendEscape(std::string& out, const char* format, unsigned value) {
    char escape[8];
    std::snprintf(escape, sizeof escape, format, value);
    out += escape;
}

}  // namespace

std::string JsonString(const std::string& bytes) {
    std::string out = "\"";
    for (size_t at = 0; at < bytes.size();) {
        const size_t length = Utf8Length(bytes, at);
        if (length == 0) {
            AppendEscape(out, "\\udc%02x", static_cast<uint8_t>(bytes[at]));
            ++at;
            continue;
        }
        if (length > 1) {
            out.append(bytes, at, length);
            at += length;
            continue;
        }
        const char c = bytes[at++];
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F)
                    AppendEscape(out, "\\u%04x", static_cast<uint8_t>(c));
                else
                    out += c;
        }
    }
    return out + "\"";
}

void JsonObject::Name(const char* name) {
    if (text_.size() > 1) text_ += ", ";
    text_ += JsonString(name) + ": ";
}

JsonObject& JsonObject::Add(const char* name, const std::string& text) {
    Name(name);
    text_ += JsonString(text);
    return *this;
}

JsonObject& JsonObject::Add(const char* name, int64_t number) {
    Name(name);
    text_ += std::to_string(number);
    return *this;
}

JsonObject& JsonObject::Add(const char* name, uint64_t number) {
    Name(name);
    text_ += std::to_string(number);
    return *this;
}

JsonObject& JsonObject::AddBool(const char* name, bool value) {
    Name(name);
    text_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::AddRaw(const char* name, const std::string& json) {
    Name(name);
    text_ += json;
    return *this;
}

}  // namespace grafio::cli
