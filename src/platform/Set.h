/*
 * Stores a set of up to eight enumeration members as the bits of one byte, with member value n
 * held in bit 1 << n. The initializer list, Include, Exclude and Contains all go through Bit. + is
 * union, - is difference and * is intersection, and FromBits and Bits pass the raw byte in and
 * out.
 */
#pragma once
// A small set of enumeration members held as bits of one byte (members 0 to 7).
#include <cstdint>
#include <initializer_list>

namespace pictoria {

template <typename E> class TSet {
public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> Members) {
    for (E M : Members)
      FBits = static_cast<std::uint8_t>(FBits | Bit(M));
  }
  static constexpr TSet FromBits(std::uint8_t Bits) {
    TSet S;
    S.FBits = Bits;
    return S;
  }

  constexpr bool Contains(E M) const { return (FBits & Bit(M)) != 0; }
  constexpr void Include(E M) { FBits = static_cast<std::uint8_t>(FBits | Bit(M)); }
  constexpr void Exclude(E M) { FBits = static_cast<std::uint8_t>(FBits & ~Bit(M)); }
  constexpr void Set(E M, bool On) { On ? Include(M) : Exclude(M); }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr std::uint8_t Bits() const { return FBits; }

  constexpr TSet operator+(TSet O) const { return FromBits(static_cast<std::uint8_t>(FBits | O.FBits)); }
  // With A = 0 and B = 1, {A, B} − {B} clears bit 1 and leaves bits 0b01, which is {A}.
  constexpr TSet operator-(TSet O) const { return FromBits(static_cast<std::uint8_t>(FBits & ~O.FBits)); }
  // {A, B} * {B} keeps only the bits both sets have: 0b10, which is {B}.
  constexpr TSet operator*(TSet O) const { return FromBits(static_cast<std::uint8_t>(FBits & O.FBits)); }
  constexpr bool operator==(const TSet&) const = default;

private:
  static constexpr std::uint8_t Bit(E M) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(M)); }
  std::uint8_t FBits = 0;
};

} // namespace pictoria
