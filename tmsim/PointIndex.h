// Lookup of points by address for the list calls: a flat open-addressed
// table built once from one of the database's ordered maps. Points are
// neither added nor removed after loading, so the table never changes; an
// address costs about one probe in a small array, where the ordered map walks
// a dozen nodes scattered over the heap (a list of 3000 TI spent most of the
// simulator's time there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "tmsim/Database.h"

namespace zarn::tmsim {

template <class TPoint>
class TPointIndex {
 public:
  // The map must outlive the index and keep its nodes (std::map never moves
  // them).
  explicit TPointIndex(const std::map<TAddrKey, TPoint>& points) {
    int bits = 4;
    while ((std::size_t{1} << bits) < points.size() * 2) ++bits;  // at most half full
    Shift = 64 - bits;
    Slots.assign(std::size_t{1} << bits, TSlot{});
    Mask = Slots.size() - 1;
    for (const auto& [key, point] : points) {
      std::size_t i = Home(key);
      while (Slots[i].Point != nullptr) i = (i + 1) & Mask;
      Slots[i] = TSlot{key, &point};
    }
  }

  // The point at `key`, or null.
  const TPoint* Find(TAddrKey key) const {
    for (std::size_t i = Home(key);; i = (i + 1) & Mask) {
      const TSlot& slot = Slots[i];
      if (slot.Point == nullptr) return nullptr;
      if (slot.Key == key) return slot.Point;
    }
  }
  const TPoint* Find(const SignalAddress& a) const { return Find(AddrKey(a)); }

 private:
  struct TSlot {
    TAddrKey Key = 0;
    const TPoint* Point = nullptr;
  };
  // Fibonacci hashing: the top bits of the key times 2^64 / phi.
  std::size_t Home(TAddrKey key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> Shift) & Mask;
  }

  std::vector<TSlot> Slots;
  std::size_t Mask = 0;
  int Shift = 60;
};

}  // namespace zarn::tmsim
