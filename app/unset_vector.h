// A vector whose values are left unset when it is sized: a large block's
// pages then become resident only when first written. The deblurred picture
// is allocated before the kernel estimation, whose peak it would otherwise
// add to.
#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace kestrel {

template <typename T>
class UnsetAllocator : public std::allocator<T> {
 public:
  template <typename U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };

  UnsetAllocator() = default;
  template <typename U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}

  // Value-initialisation (vector(n), resize(n)) leaves the value unset.
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Arguments>
  void construct(U* place, Arguments&&... arguments) {
    ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
  }
};

template <typename T>
using UnsetVector = std::vector<T, UnsetAllocator<T>>;

}  // namespace kestrel
