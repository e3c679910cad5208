// Errors are values: a Result holds either the value or the error the caller (usually the
// front-end) will see. Exceptions stay at the edges where libraries throw.
#pragma once

#include <cassert>
#include <concepts>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavlin {

// Carries success or failure through ordinary return values. A failing function returns an
// Unexpected, built by Err or make_unexpected, which converts implicitly to a Result with whatever
// value type the function declares. Callers test ok() before value() or error(), since each
// accessor asserts its own side. TRY and TRY_STATUS make that test and pass the error on by
// wrapping it again.
template <class E>
struct Unexpected {
  E error;
};

// Err("text") builds the error side of a Result<T> whose error type is std::string.
inline Unexpected<std::string> Err(std::string message) { return {std::move(message)}; }
template <class E>
Unexpected<E> make_unexpected(E error) {
  return {std::move(error)};
}

template <class T>
struct is_unexpected : std::false_type {};
template <class E>
struct is_unexpected<Unexpected<E>> : std::true_type {};

// The variant is addressed by index, not by type, so T and E may be the same: in
// Result<std::string>, Err("x") fills slot 1 while a plain string fills slot 0.
template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(const T& value) : v_(std::in_place_index<0>, value) {}
  Result(T&& value) : v_(std::in_place_index<0>, std::move(value)) {}
  // Lets a function return something T can be built from, such as a literal for
  // Result<std::string>. The exclusions leave copies, T itself and Unexpected to their own
  // constructors.
  template <class U>
    requires(std::constructible_from<T, U &&> && !std::same_as<std::remove_cvref_t<U>, Result> &&
             !std::same_as<std::remove_cvref_t<U>, T> && !is_unexpected<std::remove_cvref_t<U>>::value)
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class E2>
    requires std::constructible_from<E, E2&&>
  Result(Unexpected<E2> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  // Moves the value out of an expiring Result, which is what lets TRY yield a move-only T.
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

  // Copies the stored value, so the Result stays usable; the fallback is built by the caller even
  // on success.
  T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

 private:
  std::variant<T, E> v_;
};

// A variant cannot hold void, so success is simply the absence of an error, and "return {};"
// reports it. Reading error() requires a failed Result, because dereferencing an empty optional is
// undefined.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class E2>
    requires std::constructible_from<E, E2&&>
  Result(Unexpected<E2> e) : error_(std::move(e.error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const { assert(ok()); }
  void operator*() const { assert(ok()); }
  const E& error() const& {
    assert(!ok());
    return *error_;
  }
  E&& error() && {
    assert(!ok());
    return std::move(*error_);
  }

 private:
  std::optional<E> error_;
};

using Status = Result<void>;

}  // namespace tavlin

// TRY(expr): evaluates a Result; on error returns the error from the enclosing function,
// otherwise yields the value. TRY_STATUS(expr) is the same for Result<void>.
#define TRY(expr)                                                         \
  ({                                                                      \
    auto&& tavlin_try_result_ = (expr);                                   \
    if (!tavlin_try_result_)                                              \
      return ::tavlin::make_unexpected(std::move(tavlin_try_result_).error()); \
    std::move(tavlin_try_result_).value();                                \
  })

// The do/while makes the macro one statement, so it can stand in an unbraced if.
#define TRY_STATUS(expr)                                                  \
  do {                                                                    \
    auto&& tavlin_try_result_ = (expr);                                   \
    if (!tavlin_try_result_)                                              \
      return ::tavlin::make_unexpected(std::move(tavlin_try_result_).error()); \
  } while (0)
