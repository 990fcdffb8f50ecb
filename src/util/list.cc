/*
 * Builds and frees linked lists whose links lie at the start of zeroed nodes of a caller-chosen
 * size. There is no list object: callers keep the pointer to the first node and must update it
 * themselves when InsertBefore or RemoveFromList changes the front.
 */
#include "util/list.h"

#include <cstdlib>

#include "util/heap.h"

namespace {
tagListLink* NewNode(int16_t size) {
  // A smaller block could not hold the links.
  if (size < kListLinkSize) return nullptr;
  return static_cast<tagListLink*>(HeapAllocZeroed(static_cast<size_t>(size)));
}
}  // namespace

void* AddToList(void* prev, int16_t size) {
  tagListLink* node = NewNode(size);
  if (!node) return nullptr;
  // Without prev the zeroed node stands alone as a new list.
  if (prev) {
    tagListLink* before = ListLink(prev);
    node->Prev = before;
    // Takes over the old successor before before->Next is overwritten; adding B after A in A, C
    // gives A, B, C.
    node->Next = before->Next;
    if (before->Next) ListLink(before->Next)->Prev = node;
    before->Next = node;
  }
  return node;
}

void* InsertBefore(void* next, int16_t size) {
  tagListLink* node = NewNode(size);
  if (!node) return nullptr;
  if (next) {
    tagListLink* after = ListLink(next);
    node->Next = after;
    node->Prev = after->Prev;
    if (after->Prev) ListLink(after->Prev)->Next = node;
    after->Prev = node;
  }
  return node;
}

void RemoveFromList(void* node) {
  if (!node) return;
  tagListLink* link = ListLink(node);
  if (link->Prev) ListLink(link->Prev)->Next = link->Next;
  if (link->Next) ListLink(link->Next)->Prev = link->Prev;
  std::free(node);
}

void DeleteList(void* first, void (*fn)(void*)) {
  if (!first) return;
  // The node before first would otherwise keep a pointer to freed memory.
  if (void* before = ListLink(first)->Prev) ListLink(before)->Next = nullptr;
  void* node = first;
  while (node) {
    // Read first, because the node is gone after free; fn must not free the node itself, as that
    // happens right after it.
    void* next = ListLink(node)->Next;
    if (fn) fn(node);
    std::free(node);
    node = next;
  }
}

void* AddToSingleList(void* prev, int16_t size) {
  if (size < kSingleLinkSize) return nullptr;
  auto* node = static_cast<tagSingleLink*>(HeapAllocZeroed(static_cast<size_t>(size)));
  if (!node) return nullptr;
  if (prev) {
    tagSingleLink* before = static_cast<tagSingleLink*>(prev);
    node->Next = before->Next;
    before->Next = node;
  }
  return node;
}

void DeleteSingleList(void* first, void (*fn)(void*)) {
  void* node = first;
  while (node) {
    void* next = static_cast<tagSingleLink*>(node)->Next;
    if (fn) fn(node);
    std::free(node);
    node = next;
  }
}
