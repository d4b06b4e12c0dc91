// The one place where the C exports stop exceptions: whatever the inside
// throws, a C caller receives the fallback answer instead.
#ifndef VELBRIN_INTERFACE_BOUNDARY_H
#define VELBRIN_INTERFACE_BOUNDARY_H

#include <utility>

namespace docindex {

template <class Result, class Body>
Result answerOr(Result fallback, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return fallback;
    }
}

template <class Body>
void runGuarded(Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
    }
}

}  // namespace docindex

#endif
