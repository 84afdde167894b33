// Keeps C++ exceptions from crossing the layer's C exports: a failure becomes the
// export's error result. Thread cancellation (a forced unwind) always passes through.
#pragma once

#include <cxxabi.h>

namespace vek {

template <typename R, typename Body>
R noThrow(R onError, Body&& body) {
    try {
        return body();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return onError;
    }
}

}  // namespace vek
