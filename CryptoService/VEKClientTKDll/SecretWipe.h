// Overwrites a secret (a PIN) kept in a CString or CStringA before its block is
// released or reused; the string is empty afterwards.
#pragma once

#include "VEKCstring.h"

#include <cstring>

namespace vektk {

template <typename Text>
void wipe(Text& secret) {
    const int length = secret.GetLength();
    if (length > 0) explicit_bzero(secret.GetBuffer(), static_cast<size_t>(length) * sizeof(*secret.GetBuffer()));
    secret.Empty();
}

}  // namespace vektk
