// Writing JSON: strings from arbitrary bytes, and one-line objects.
#pragma once

#include <cstdint>
#include <string>

namespace grafio::cli {

// `bytes` as a JSON string literal, quotes included. Valid UTF-8 passes
// through; quotes, backslashes and control characters are escaped; a byte
// that is not part of valid UTF-8 becomes \udcXX (the lone surrogate that
// Python's os.fsdecode uses for it), so a file name comes back exactly.
std::string JsonString(const std::string& bytes);

// Builds {"name": value, ...} on one line, fields in the order added.
class JsonObject {
public:
    JsonObject& Add(const char* name, const std::string& text);
    JsonObject& Add(const char* name, const char* text) { return Add(name, std::string(text)); }
    JsonObject& Add(const char* name, int64_t number);
    JsonObject& Add(const char* name, uint64_t number);
    JsonObject& Add(const char* name, uint32_t number) { return Add(name, static_cast<uint64_t>(number)); }
    JsonObject& AddBool(const char* name, bool value);
    JsonObject& AddRaw(const char* name, const std::string& json);  // `json` is already JSON
    std::string Text() const { return text_ + "}"; }

private:
    void Name(const char* name);
    std::string text_ = "{";
};

}  // namespace grafio::cli
