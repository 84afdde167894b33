/*
 * Reads the browser's script arguments by position and answers with a type check. An index past
 * the count, or a variant of another type, gives false and leaves the output unchanged. Text is
 * copied into a std::string, and numbers are accepted only in forms that fit int32_t exactly.
 */
#include "ScriptArguments.h"

#include <cmath>
#include <limits>

bool ScriptArguments::Text(uint32_t index, std::string& text) const {
    if (index >= count_ || args_[index].type != NPVariantType_String) return false;
    const NPString& string = args_[index].value.stringValue;
    // Copies exactly UTF8Length bytes. A null character pointer gives empty text instead of a read
    // through it.
    text.assign(string.UTF8Characters ? string.UTF8Characters : "", string.UTF8Characters ? string.UTF8Length : 0);
    return true;
}

bool ScriptArguments::Integer(uint32_t index, int32_t& value) const {
    if (index >= count_) return false;
    const NPVariant& arg = args_[index];
    switch (arg.type) {
        case NPVariantType_Int32:
            value = arg.value.intValue;
            return true;
        case NPVariantType_Bool:
            value = arg.value.boolValue ? 1 : 0;
            return true;
        case NPVariantType_Double: {
            // Script numbers arrive as doubles from some browsers; only whole 32-bit values count.
            const double number = arg.value.doubleValue;
            // The bounds are compared as doubles, both inclusive. 3.0 and -2147483648.0 are
            // accepted; 3.5, NaN, infinity and 2147483648.0 are refused.
            if (!std::isfinite(number) || std::trunc(number) != number ||
                number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max()) {
                return false;
            }
            value = static_cast<int32_t>(number);
            return true;
        }
        default:
            return false;
    }
}
