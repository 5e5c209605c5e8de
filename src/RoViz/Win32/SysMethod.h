// TMethod: a method reference as the library passes handlers around: a code pointer and the
// object it runs on. Two methods are equal when both pointers are equal, which is what
// removing a registered handler compares.
//
// TMethod<R(A...)>::Of<&T::Member>(object) binds a member function; From(function, data)
// takes a plain function whose first argument is the data pointer. The code pointer of Of is
// one function per member, so the same member on the same object always compares equal.
#pragma once

#include <cstdint>
#include <utility>

template <class Signature>
struct TMethod;

template <class R, class... A>
struct TMethod<R(A...)> {
  using Code = R (*)(void* data, A... args);

  Code code = nullptr;
  void* data = nullptr;

  template <auto Member, class T>
  static TMethod Of(T* object) {
    return TMethod{&Invoke<T, Member>, object};
  }
  static TMethod From(Code function, void* data) { return TMethod{function, data}; }

  R operator()(A... args) const { return code(data, std::forward<A>(args)...); }
  explicit operator bool() const { return code != nullptr; }
  bool operator==(const TMethod& other) const { return code == other.code && data == other.data; }
  bool operator!=(const TMethod& other) const { return !(*this == other); }

 private:
  template <class T, auto Member>
  static R Invoke(void* object, A... args) {
    return (static_cast<T*>(object)->*Member)(std::forward<A>(args)...);
  }
};
