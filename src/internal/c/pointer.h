// Raw native memory: an address without ownership or length, typed element access, and the
// program allocator's blocks.
//
// A Pointer is what native buffers hand around (the user-database record, the 16-bit
// regular-expression library's subjects and output vectors). Element access takes an index in
// elements, not bytes: the address used is the pointer plus index times the element width.
// Nothing here checks bounds; the caller knows the buffer it was given. Loads and stores are
// unaligned-safe, since native buffers are not promised to be aligned for every width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tavik::internal::c {

using Byte = std::uint8_t;

// The element types that may be read; the platform's native buffers hold these.
template <typename T>
concept Load =
    std::is_same_v<T, Byte> || std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::uint64_t>;

// The element types that may be written.
template <typename T>
concept Store = std::is_same_v<T, std::uint64_t>;

class Pointer {
 public:
  constexpr Pointer() = default;
  constexpr explicit Pointer(void* address) : address_(address) {}

  static constexpr Pointer null() { return Pointer(); }
  constexpr bool is_null() const { return address_ == nullptr; }
  constexpr void* address() const { return address_; }

  // The element of type T at `index`.
  template <Load T>
  T get(std::size_t index) const {
    T value;
    std::memcpy(&value, static_cast<const char*>(address_) + index * sizeof(T), sizeof(T));
    return value;
  }

  // Writes `value` as the element of type T at `index`.
  template <Store T>
  void set(std::size_t index, T value) const {
    std::memcpy(static_cast<char*>(address_) + index * sizeof(T), &value, sizeof(T));
  }

 private:
  void* address_ = nullptr;
};

// A native block of `size` bytes from the program's allocator; null when none can be had.
Pointer malloc(std::size_t size);

// Releases a block from malloc(); the null pointer is ignored.
void free(Pointer block);

// The same as free(), under the name the regular-expression binding uses.
inline void c_free(Pointer block) {
  free(block);
}

// The length of the NUL-terminated byte string at `text`.
std::size_t strlen(Pointer text);

}  // namespace tavik::internal::c
