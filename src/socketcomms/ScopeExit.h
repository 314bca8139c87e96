#pragma once

#include <type_traits>
#include <utility>

namespace Halvorn::SocketComms {

// Runs a callable when the scope is left, normally or by an exception.
template <typename F>
class ScopeExit {
public:
    explicit ScopeExit(F action) noexcept(std::is_nothrow_move_constructible_v<F>) : action(std::move(action)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() { action(); }

private:
    F action;
};

}  // namespace Halvorn::SocketComms
