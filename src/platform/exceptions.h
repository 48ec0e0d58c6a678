#pragma once

// The catch-all of code that runs on a driver thread. Ordinary exceptions (from host callbacks, work
// items) are swallowed; the forced unwinding of a thread cancellation must go on, or the process aborts.
//
// Use this helper rather than writing `catch (abi::__forced_unwind&) { throw; }` by hand: a forced
// unwinding carries no exception object, so binding that reference trips UBSan's null check.

#include <cxxabi.h>

#include <utility>

namespace velmora::platform {

// Calls `f()`; true when it returned, false when it threw an ordinary exception.
template <typename F>
__attribute__((no_sanitize("null"))) bool CallSwallowingExceptions(F&& f) {
    try {
        std::forward<F>(f)();
        return true;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return false;
    }
}

// Calls `f()` and returns what it returned; `fallback` when it threw an ordinary exception.
template <typename F, typename R>
R CallSwallowingExceptions(F&& f, R fallback) {
    R result = std::move(fallback);
    CallSwallowingExceptions([&] { result = std::forward<F>(f)(); });
    return result;
}

}  // namespace velmora::platform
