// The small text helpers of the owner lookup.
#include "OwnerLookup.h"

#include <cctype>

// Reads digits up to the first non-digit, so "123]" (the tail of a socket link) gives 123, and an
// empty text gives 0.
unsigned long str2ulong(char* ptr) {
    unsigned long value = 0;
    while (isdigit(static_cast<unsigned char>(*ptr))) value = value * 10 + static_cast<unsigned long>(*ptr++ - '0');
    return value;
}

int str2int(char* ptr) { return static_cast<int>(str2ulong(ptr)); }

bool is_number(char* string) {
    for (; *string; ++string) {
        // The cast to unsigned char keeps bytes above 127 from reaching isdigit as negative
        // values.
        if (!isdigit(static_cast<unsigned char>(*string))) return false;
    }
    return true;
}
