/*
 * Brings std::expected and std::unexpected into this namespace when the standard library defines
 * __cpp_lib_expected, and otherwise defines reduced versions with the same member names. The
 * general expected keeps either the value or the error in one variant, whose index tells which is
 * present. The void specialisation keeps only an optional error, so holding no error means
 * success. Reading the wrong side throws std::bad_variant_access from std::get.
 */
#pragma once
// std::expected where the standard library offers it (g++ 12 in C++23 mode); a small stand-in
// otherwise, so the parsers also build with clang 14 for fuzzing.
#include <version>
#if defined(__cpp_lib_expected)
#include <expected>
namespace vantorra_sdk {
using std::expected;
using std::unexpected;
}  // namespace vantorra_sdk
#else
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
namespace vantorra_sdk {
template <class E>
class unexpected {
 public:
  explicit unexpected(E e) : e_(std::move(e)) {}
  E& error() & { return e_; }
  const E& error() const& { return e_; }
  E&& error() && { return std::move(e_); }

 private:
  E e_;
};
// Lets unexpected(error) deduce E from its argument, which is how json::read builds its failure.
template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;
  // Holds a value-initialised T, which is offered only when T is default-constructible.
  expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  // Excluding expected itself sends copies and moves to the implicit constructors instead of
  // building a T from an expected.
  template <class U = T>
  requires std::is_constructible_v<T, U&&> &&(!std::is_same_v<std::remove_cvref_t<U>, expected>)expected(U&& u)
      : v_(std::in_place_index<0>, std::forward<U>(u)) {}
  // Any G works as long as E can be constructed from the moved-out error.
  template <class G>
  expected(unexpected<G> u) : v_(std::in_place_index<1>, std::move(u).error()) {}
  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }
  T&& operator*() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  expected() = default;
  template <class G>
  expected(unexpected<G> u) : e_(std::in_place, std::move(u).error()) {}
  // A default-constructed expected<void, E> has no error and so counts as a success.
  bool has_value() const { return !e_.has_value(); }
  explicit operator bool() const { return has_value(); }
  void value() const {}
  void operator*() const {}
  E& error() & { return *e_; }
  const E& error() const& { return *e_; }
  E&& error() && { return std::move(*e_); }

 private:
  std::optional<E> e_;
};
}  // namespace vantorra_sdk
#endif
