// The program's allocations: every one passes one gate, which tests can
// close after a number of successes to show that each failure is handled.
// The heap blocks are released with free(), the objects and arrays of
// HeapNew and HeapNewArray with delete and delete[]; extended memory asks
// the same gate (xms/xms.h). Standard containers and strings allocate
// outside it and throw std::bad_alloc, caught where a batch command runs
// and in the key loops of the main screen and the explorer, which show
// "Out Of Memory" and go back to the screen before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

// 1 when the next allocation may go ahead (it is counted), 0 when the
// switch refuses it.
uint8_t AllocationAllowed();

// malloc and calloc; null when memory is exhausted or the switch says so.
void* HeapAlloc(size_t size);
void* HeapAllocZeroed(size_t size);
// count elements of size bytes, zeroed; null as well when the product
// does not fit.
void* HeapAllocZeroed(size_t count, size_t size);
// realloc; null (the block left as it was) on failure.
void* HeapRealloc(void* block, size_t size);

// A new object or a value-initialised array; null on failure.
template <class T, class... Args>
T* HeapNew(Args&&... args) {
  if (!AllocationAllowed()) return nullptr;
  return new (std::nothrow) T(std::forward<Args>(args)...);
}
template <class T>
T* HeapNewArray(size_t count) {
  if (!AllocationAllowed()) return nullptr;
  return new (std::nothrow) T[count ? count : 1]();
}

// Owners of what the calls above return: a heap block (released with
// free()) and an array of HeapNewArray. They stand for the pointer where a
// block is used and handed on, so that every way out of a function frees it.
struct CHeapFree {
  void operator()(void* block) const { std::free(block); }
};
template <class T>
using CHeapPtr = std::unique_ptr<T, CHeapFree>;
template <class T>
using CHeapArray = std::unique_ptr<T[]>;

// A heap block of count elements of T (zeroed when zeroed is non-zero) in
// its owner; empty when memory is short.
template <class T>
CHeapPtr<T> HeapAllocOwned(size_t count, uint8_t zeroed = 0) {
  if (count != 0 && sizeof(T) > SIZE_MAX / count) return CHeapPtr<T>();
  return CHeapPtr<T>(
      static_cast<T*>(zeroed ? HeapAllocZeroed(count, sizeof(T)) : HeapAlloc(count * sizeof(T))));
}

// Tests: the next `successes` allocations succeed and every one after them
// fails, until HeapFailAfter(-1) (the start state: none fails). Either
// call starts the count of HeapAllocationCount again.
void HeapFailAfter(int32_t successes);
// Allocations asked for since the last HeapFailAfter, refused ones included.
uint32_t HeapAllocationCount();

// An array of count pointers that owns the objects they point to (null
// slots allowed): Reset deletes every object and the array, Clear only the
// objects, and so does the destructor. It stands for the raw array where
// one is passed on.
template <class T>
class COwnedArray {
 public:
  COwnedArray() = default;
  ~COwnedArray() { Reset(); }
  COwnedArray(const COwnedArray&) = delete;
  COwnedArray& operator=(const COwnedArray&) = delete;

  // count empty slots in place of what was held; 1 on success, 0 (and
  // nothing held) on failure.
  uint8_t Allocate(size_t count) {
    Reset();
    Items = HeapNewArray<T*>(count);
    Count = Items ? count : 0;
    return Items != nullptr;
  }
  void Clear() {
    for (size_t i = 0; i < Count; ++i) {
      delete Items[i];
      Items[i] = nullptr;
    }
  }
  // Deletes the object in slot k (none past the slots); the slot is empty.
  void ResetSlot(size_t k) {
    if (k >= Count) return;
    delete Items[k];
    Items[k] = nullptr;
  }
  void Reset() {
    Clear();
    delete[] Items;
    Items = nullptr;
    Count = 0;
  }
  // Closes up the empty slots among the first n, keeping the order; the
  // number of objects there.
  size_t Compact(size_t n) {
    size_t kept = 0;
    for (size_t i = 0; i < n && i < Count; ++i) {
      if (Items[i] == nullptr) continue;
      T* item = Items[i];
      Items[i] = nullptr;
      Items[kept++] = item;
    }
    return kept;
  }
  size_t Size() const { return Count; }
  operator T**() const { return Items; }

 private:
  T** Items = nullptr;
  size_t Count = 0;
};

// An array of count text lines that owns the lines and itself (null slots
// allowed), all from HeapNewArray: Reset deletes every line and the array,
// and so does the destructor. It stands for the array of strings where one
// is passed on.
class COwnedStrings {
 public:
  COwnedStrings() = default;
  ~COwnedStrings() { Reset(); }
  COwnedStrings(const COwnedStrings&) = delete;
  COwnedStrings& operator=(const COwnedStrings&) = delete;

  // count empty slots in place of what was held; 1 on success, 0 (and
  // nothing held) on failure.
  uint8_t Allocate(size_t count) {
    Reset();
    Items = HeapNewArray<char*>(count);
    Count = Items ? count : 0;
    return Items != nullptr;
  }
  // A zero-filled line of size bytes in slot k, in place of the one there;
  // null (the slot then empty) on failure or past the slots.
  char* MakeLine(size_t k, size_t size) {
    if (k >= Count) return nullptr;
    delete[] Items[k];
    Items[k] = HeapNewArray<char>(size);
    return Items[k];
  }
  // line after the lines held, all of them moved into room: Size() + 1
  // empty slots from HeapNewArray<char*>. Both are asked for by the caller
  // beforehand, so that a shortage of either leaves what is held as it was.
  void Append(CHeapArray<char*> room, CHeapArray<char> line) {
    for (size_t i = 0; i < Count; ++i) room[i] = Items[i];
    room[Count] = line.release();
    delete[] Items;
    Items = room.release();
    ++Count;
  }
  void Reset() {
    for (size_t i = 0; i < Count; ++i) delete[] Items[i];
    delete[] Items;
    Items = nullptr;
    Count = 0;
  }
  size_t Size() const { return Count; }
  operator const char* const*() const { return Items; }

 private:
  char** Items = nullptr;
  size_t Count = 0;
};
