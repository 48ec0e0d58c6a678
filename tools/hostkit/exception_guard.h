#pragma once

// The catch-all of a host callback the driver calls on its threads: the driver must never see a host
// exception, but the forced unwinding of a thread cancellation must go on, or the process aborts.
// A hand-written `catch (abi::__forced_unwind&)` binds a reference to an exception object that a forced
// unwinding does not have, which trips UBSan's null check; this one place is exempt from it.

#include <cxxabi.h>

#include <utility>

namespace tessarine::hostkit {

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

}  // namespace tessarine::hostkit
