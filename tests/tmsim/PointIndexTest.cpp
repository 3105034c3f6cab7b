// The address index of the list calls finds exactly the points of its map,
// whatever the addresses (extremes, neighbours, keys that share a slot), and
// nothing else.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "tmsim/PointIndex.h"

using namespace zarn;
using namespace zarn::tmsim;

namespace {

TEST(PointIndex, FindsEveryPointAndNothingElse) {
  std::map<TAddrKey, int> points;
  // Neighbouring points of one RTU, the extremes of every field, and random
  // addresses: enough keys to fill many slots and make probes run on.
  for (uint16_t p = 0; p < 1000; ++p) points[AddrKey(1, 1, p)] = p;
  points[AddrKey(0, 0, 0)] = -1;
  points[AddrKey(65535, 65535, 65535)] = -2;
  std::mt19937 random(7);
  for (int i = 0; i < 3000; ++i)
    points[AddrKey(static_cast<uint16_t>(random()), static_cast<uint16_t>(random()), static_cast<uint16_t>(random()))] = i;

  const TPointIndex<int> index(points);
  for (const auto& [key, value] : points) {
    const int* found = index.Find(key);
    ASSERT_NE(found, nullptr) << key;
    EXPECT_EQ(found, &points.at(key)) << key;  // the map's own point, not a copy
  }
  for (int i = 0; i < 20000; ++i) {
    const TAddrKey key = AddrKey(static_cast<uint16_t>(random()), static_cast<uint16_t>(random()), static_cast<uint16_t>(random()));
    EXPECT_EQ(index.Find(key) != nullptr, points.count(key) == 1) << key;
  }
  EXPECT_EQ(index.Find(SignalAddress{1, 1, 999}), &points.at(AddrKey(1, 1, 999)));
  EXPECT_EQ(index.Find(SignalAddress{1, 1, 1000}), nullptr);
}

TEST(PointIndex, EmptyMapFindsNothing) {
  const std::map<TAddrKey, int> none;
  const TPointIndex<int> index(none);
  EXPECT_EQ(index.Find(AddrKey(0, 0, 0)), nullptr);
  EXPECT_EQ(index.Find(AddrKey(1, 2, 3)), nullptr);
}

}  // namespace
