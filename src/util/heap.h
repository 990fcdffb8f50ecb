// The program's allocations: every one passes one gate, which tests can
// close after a number of successes to show that each failure is handled.
// The heap blocks are released with free(), the objects and arrays of
// HeapNew and HeapNewArray with delete and delete[]; extended memory asks
// the same gate (xms/xms.h). Standard containers and strings allocate
// outside it and throw std::bad_alloc, caught where a command or a screen
// starts.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Tests: the next `successes` allocations succeed and every one after them
// fails, until HeapFailAfter(-1) (the start state: none fails). Either
// call starts the count of HeapAllocationCount again.
void HeapFailAfter(int32_t successes);
// Allocations asked for since the last HeapFailAfter, refused ones included.
uint32_t HeapAllocationCount();
