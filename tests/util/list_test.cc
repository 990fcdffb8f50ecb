/*
 * Checks doubly and singly linked lists whose nodes are raw heap blocks with the links ahead of
 * the payload, plus two small helpers. Add and Before build nodes holding one int, Walk reads a
 * list back while checking both directions, and Record notes the order in which DeleteList visits
 * nodes. Each list test finally deletes from the first remaining node, since deletion only runs
 * forwards.
 */
#include "util/list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "util/heap.h"
#include "util/helpers.h"

namespace {

// The list functions take the size of the whole node, links included, not that of the payload.
constexpr int16_t kNode = kListLinkSize + sizeof(int);

// A null prev starts a new list. A failed allocation comes back as null, with no payload written.
void* Add(void* prev, int value) {
  void* node = AddToList(prev, kNode);
  if (node) std::memcpy(ListPayload(node), &value, sizeof value);
  return node;
}
void* Before(void* next, int value) {
  void* node = InsertBefore(next, kNode);
  if (node) std::memcpy(ListPayload(node), &value, sizeof value);
  return node;
}
int Value(void* node) {
  int value;
  std::memcpy(&value, ListPayload(node), sizeof value);
  return value;
}

// The values from the first node reachable backwards from any node,
// checking on the way forwards that every link is mirrored.
std::vector<int> Walk(void* any) {
  void* first = any;
  // The limit of 100 nodes, here and in the forward loop, ends the walk even if broken links form
  // a cycle.
  for (int guard = 0; ListPrev(first) && guard < 100; ++guard) first = ListPrev(first);
  std::vector<int> values;
  void* prev = nullptr;
  for (void* node = first; node && values.size() < 100; node = ListNext(node)) {
    EXPECT_EQ(prev, ListPrev(node)) << "at " << Value(node);
    values.push_back(Value(node));
    prev = node;
  }
  return values;
}

// The delete callback receives only the node, so the values go to a global that must be cleared
// before each use.
std::vector<int> g_seen;
void Record(void* node) {
  // Reading the payload here requires DeleteList to call back before it frees the node.
  g_seen.push_back(Value(node));
}

TEST(List, AddAndInsertKeepBothDirections) {
  void* a = Add(nullptr, 1);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(nullptr, ListPrev(a));
  EXPECT_EQ(nullptr, ListNext(a));
  void* b = Add(a, 2);
  void* c = Add(b, 3);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), Walk(c));
  void* d = Add(b, 4);  // after a middle node
  EXPECT_EQ((std::vector<int>{1, 2, 4, 3}), Walk(a));
  void* e = Add(c, 5);  // after the last: the new last
  EXPECT_EQ(nullptr, ListNext(e));
  EXPECT_EQ((std::vector<int>{1, 2, 4, 3, 5}), Walk(e));
  void* f = Before(a, 0);  // before the first: the new first
  EXPECT_EQ(nullptr, ListPrev(f));
  Before(d, 9);  // before a middle node
  EXPECT_EQ((std::vector<int>{0, 1, 2, 9, 4, 3, 5}), Walk(d));

  // A fresh payload is zero-filled.
  void* g = AddToList(e, kNode);
  EXPECT_EQ(0, Value(g));

  RemoveFromList(d);  // middle
  RemoveFromList(f);  // first
  RemoveFromList(g);  // last
  RemoveFromList(nullptr);
  EXPECT_EQ((std::vector<int>{1, 2, 9, 3, 5}), Walk(e));
  EXPECT_EQ(nullptr, ListNext(e));
  EXPECT_EQ(nullptr, ListPrev(a));

  g_seen.clear();
  DeleteList(a, Record);
  EXPECT_EQ((std::vector<int>{1, 2, 9, 3, 5}), g_seen);
}

TEST(List, DeleteFromTheMiddleKeepsTheNodesBefore) {
  void* a = Add(nullptr, 1);
  void* b = Add(a, 2);
  Add(Add(b, 3), 4);
  g_seen.clear();
  // Deletion starts at the third node, so 1 and 2 survive and b becomes the last node.
  DeleteList(ListNext(b), Record);
  EXPECT_EQ((std::vector<int>{3, 4}), g_seen);
  EXPECT_EQ(nullptr, ListNext(b));  // no pointer into the freed nodes
  EXPECT_EQ((std::vector<int>{1, 2}), Walk(b));
  DeleteList(nullptr, Record);
  DeleteList(a, nullptr);  // only frees (the leak checker sees the rest)
}

TEST(List, FailedAllocationLinksNothing) {
  void* a = Add(nullptr, 1);
  void* b = Add(a, 2);
  HeapFailAfter(0);
  // Both calls aim between a and b. The allocation has to succeed before any link changes, or the
  // walk below would no longer give 1, 2.
  EXPECT_EQ(nullptr, Add(a, 3));
  EXPECT_EQ(nullptr, Before(b, 3));
  EXPECT_EQ(nullptr, AddToSingleList(nullptr, kSingleLinkSize + 4));
  HeapFailAfter(-1);
  EXPECT_EQ((std::vector<int>{1, 2}), Walk(a));
  // A node too small for its links is refused.
  EXPECT_EQ(nullptr, AddToList(b, kListLinkSize - 1));
  EXPECT_EQ(nullptr, InsertBefore(b, 0));
  EXPECT_EQ(nullptr, AddToSingleList(nullptr, kSingleLinkSize - 1));
  EXPECT_EQ((std::vector<int>{1, 2}), Walk(a));
  DeleteList(a, nullptr);
}

TEST(SingleList, AddAfterAndDelete) {
  constexpr int16_t size = kSingleLinkSize + sizeof(int);
  auto add = [](void* prev, int value) {
    void* node = AddToSingleList(prev, size);
    std::memcpy(SingleListPayload(node), &value, sizeof value);
    return node;
  };
  void* a = add(nullptr, 1);
  EXPECT_EQ(nullptr, SingleListNext(a));
  void* b = add(a, 2);
  add(a, 3);  // between a and b
  add(b, 4);
  std::vector<int> values;
  for (void* n = a; n; n = SingleListNext(n)) {
    int v;
    std::memcpy(&v, SingleListPayload(n), sizeof v);
    values.push_back(v);
  }
  EXPECT_EQ((std::vector<int>{1, 3, 2, 4}), values);
  // Static, so that the lambda can count without a capture; a capturing lambda would not convert
  // to a plain function pointer. It keeps its value between runs, hence the reset.
  static int freed;
  freed = 0;
  DeleteSingleList(a, [](void*) { ++freed; });
  EXPECT_EQ(4, freed);
  DeleteSingleList(nullptr, nullptr);
}

TEST(Helpers, SearchArray) {
  // A 0 ends the array and is therefore never found itself. Codes are compared as full 16-bit
  // values, so 0x48 does not match 0x4800.
  const uint16_t keys[] = {27, 13, 0x4800, 0x5000, 0};
  const uint16_t empty[] = {0};
  struct Case {
    const uint16_t* codes;
    uint16_t value;
    uint8_t found;
  };
  const Case cases[] = {
      {keys, 27, 1}, {keys, 0x5000, 1}, {keys, 0x48, 0}, {keys, 0x4801, 0},
      {keys, 0, 0},  {empty, 0, 0},     {empty, 27, 0},  {nullptr, 27, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.found, SearchArray(c.codes, c.value)) << std::hex << c.value;
}

// The function swaps the two hex digits and keeps the bit order within each: 0x1F gives 0xF1,
// where mirroring all eight bits would give 0xF8. Applying it twice restores the value.
TEST(Helpers, ReverseBits) {
  const uint8_t cases[][2] = {{0x1F, 0xF1}, {0x70, 0x07}, {0x4F, 0xF4}, {0x00, 0x00},
                              {0xFF, 0xFF}, {0xF9, 0x9F}, {0x08, 0x80}};
  for (const auto& c : cases) {
    EXPECT_EQ(c[1], reversebits(c[0])) << std::hex << int(c[0]);
    EXPECT_EQ(c[0], reversebits(reversebits(c[0])));
  }
}

}  // namespace
