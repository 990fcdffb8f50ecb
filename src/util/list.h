// Intrusive linked lists of heap nodes. A node is one allocation of the size
// the caller asks for: the links come first, the caller's payload follows.
//
// The link header of a doubly linked node is two pointers (previous, next);
// that of a singly linked node is one pointer (next). Each header is padded
// to the alignment of std::max_align_t (16 bytes on x86-64, where two
// pointers fill it exactly), so a payload placed behind it is aligned for
// any type. Callers size a node as kListLinkSize (or kSingleLinkSize) plus
// the payload, and reach the payload with ListPayload / SingleListPayload.
#pragma once

#include <cstddef>
#include <cstdint>

struct alignas(std::max_align_t) tagListLink {
  void* Prev = nullptr;
  void* Next = nullptr;
};
struct alignas(std::max_align_t) tagSingleLink {
  void* Next = nullptr;
};

inline constexpr int16_t kListLinkSize = static_cast<int16_t>(sizeof(tagListLink));
inline constexpr int16_t kSingleLinkSize = static_cast<int16_t>(sizeof(tagSingleLink));

inline tagListLink* ListLink(void* node) {
  return static_cast<tagListLink*>(node);
}
inline void* ListPrev(void* node) {
  return node ? ListLink(node)->Prev : nullptr;
}
inline void* ListNext(void* node) {
  return node ? ListLink(node)->Next : nullptr;
}
inline void* ListPayload(void* node) {
  return node ? static_cast<char*>(node) + kListLinkSize : nullptr;
}
inline void* SingleListNext(void* node) {
  return node ? static_cast<tagSingleLink*>(node)->Next : nullptr;
}
inline void* SingleListPayload(void* node) {
  return node ? static_cast<char*>(node) + kSingleLinkSize : nullptr;
}

// A new node of size bytes (links included), linked directly after prev
// (directly before next for InsertBefore); with a null neighbour it stands
// alone. Null when memory is exhausted or size is smaller than the links;
// nothing is linked then. The payload is zero-filled.
void* AddToList(void* prev, int16_t size);
void* InsertBefore(void* next, int16_t size);
// Unlinks the node (its neighbours are joined) and frees it; null is ignored.
void RemoveFromList(void* node);
// Frees first and every node after it, calling fn (when given) with each
// node before it is freed. Nodes before first stay; the one just before it
// becomes the last node of what remains.
void DeleteList(void* first, void (*fn)(void*));

void* AddToSingleList(void* prev, int16_t size);
void DeleteSingleList(void* first, void (*fn)(void*));
