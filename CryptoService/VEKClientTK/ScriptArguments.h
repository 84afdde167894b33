// The arguments of one script call, read by position. Any page reaches the plug-in, so
// an argument is taken only when it has the type its method needs; the caller refuses
// the call otherwise. The variants stay the browser's: text is copied out.
#pragma once

#include "Npapi/NpRuntime.h"

#include <cstdint>
#include <string>

class ScriptArguments {
public:
    ScriptArguments(const NPVariant* args, uint32_t count) : args_(args), count_(args ? count : 0) {}

    uint32_t Count() const { return count_; }
    // A String argument: exactly its UTF8Length bytes (the browser does not terminate them).
    bool Text(uint32_t index, std::string& text) const;
    // An Int32, a Double holding a whole number in the 32-bit range, or a Bool as 0 or 1.
    bool Integer(uint32_t index, int32_t& value) const;

private:
    const NPVariant* args_;
    uint32_t count_;
};
