/*
 * Carries either a success value or an error back through a return, so callers test the outcome
 * before reading it. A plain T converts to success, while make_err wraps an error in Err, which
 * converts to the failed form even when its own error type merely converts to E. The void form
 * keeps just an optional error, where empty means success.
 */
#pragma once
// A small result type: a value or an error. Services and commands return Result<T>
// (error LauncherError); the JSON readers return Result<T, json::ReadError>.

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace zellwyn_launcher {

template <class E>
struct Err {
    E error;
};
template <class E>
Err<std::decay_t<E>> make_err(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] BasicResult {
  public:
    // Position, not type, picks the alternative, so a result whose T and E are the same type still
    // tells success from failure.
    BasicResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class E2, class = std::enable_if_t<std::is_convertible_v<E2, E>>>
    BasicResult(Err<E2> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & {
        assert(has_value());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(has_value());
        return std::get<0>(v_);
    }
    // Lets the caller move the value out; has_value() stays true afterwards, with a moved-from T
    // inside.
    T&& value() && {
        assert(has_value());
        return std::get<0>(std::move(v_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    E& error() & {
        assert(!has_value());
        return std::get<1>(v_);
    }
    const E& error() const& {
        assert(!has_value());
        return std::get<1>(v_);
    }
    E&& error() && {
        assert(!has_value());
        return std::get<1>(std::move(v_));
    }

  private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] BasicResult<void, E> {
  public:
    BasicResult() = default;
    template <class E2, class = std::enable_if_t<std::is_convertible_v<E2, E>>>
    BasicResult(Err<E2> e) : e_(std::move(e.error)) {}

    bool has_value() const { return !e_.has_value(); }
    explicit operator bool() const { return has_value(); }
    void value() const { assert(has_value()); }

    // Call it on a failed result; dereferencing the empty optional of a success is undefined.
    E& error() & { return *e_; }
    const E& error() const& { return *e_; }
    E&& error() && { return std::move(*e_); }

  private:
    std::optional<E> e_;
};

}  // namespace zellwyn_launcher
