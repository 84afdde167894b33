// PINs the toolkit keeps in its own string types (the members and operations that
// hold them are declared with CString and CStringA): overwritten through the kit's
// wipe before their block is released or reused, also when an exception passes.
#pragma once

#include "PosixKit/Secret.h"
#include "VEKCstring.h"

namespace vektk {

// Overwrites the characters; the string is empty afterwards.
template <typename Text>
void WipeText(Text& secret) {
    const int length = secret.GetLength();
    if (length > 0) PosixKit::Wipe(secret.GetBuffer(), static_cast<size_t>(length) * sizeof(*secret.GetBuffer()));
    secret.Empty();
}

// A secret made in place, converted from the other width or copied from a C string,
// so no unwiped copy exists; wiped when the holder goes.
template <typename Text>
class CSecretText {
public:
    template <typename Source>
    explicit CSecretText(Source source) : m_text(source) {}
    ~CSecretText() { WipeText(m_text); }
    CSecretText(const CSecretText&) = delete;
    CSecretText& operator=(const CSecretText&) = delete;
    const Text& Get() const { return m_text; }

private:
    Text m_text;
};

}  // namespace vektk
