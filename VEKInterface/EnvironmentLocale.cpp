#include "EnvironmentLocale.h"

#include <clocale>

namespace vek {
namespace {

locale_t environmentLocale() {
    static const locale_t loc = [] {
        // The process locale follows the environment too, as the callers' own
        // formatting expects.
        std::setlocale(LC_ALL, "");
        locale_t l = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
        // An environment naming a locale that is not installed gets POSIX, as setlocale does.
        if (!l) l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

}  // namespace

EnvironmentLocaleScope::EnvironmentLocaleScope() : previous_(uselocale(environmentLocale())) {}

EnvironmentLocaleScope::~EnvironmentLocaleScope() { uselocale(previous_); }

}  // namespace vek
