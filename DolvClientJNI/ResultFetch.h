// The toolkit's two-call fetch of a text result, for the bridge's string methods.
#pragma once

#include <vector>

// Calls getter(buffer, &length) first with no buffer to learn the size, then with a
// zeroed buffer of that size. Returns the terminated text, or an empty vector when
// either call fails or the size is not positive. The vector owns the buffer, so it is
// freed on every path.
template <typename Getter>
std::vector<char> FetchText(Getter&& getter) {
    int length = 0;
    if (getter(nullptr, &length) != 0 || length <= 0) return {};
    // One byte past the size the getter is told: the text stays terminated even when
    // the getter fills every byte it was given.
    std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
    if (getter(text.data(), &length) != 0) return {};
    return text;
}
