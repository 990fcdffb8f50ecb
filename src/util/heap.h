// Heap allocation for the toolkit and the lists, with a switch that lets
// tests make allocations fail. Memory from here is released with free().
#pragma once

#include <cstddef>
#include <cstdint>

// malloc and calloc; null when memory is exhausted or the switch says so.
void* HeapAlloc(size_t size);
void* HeapAllocZeroed(size_t size);

// Tests: the next `successes` allocations succeed and every one after them
// fails, until HeapFailAfter(-1) (the start state: none fails).
void HeapFailAfter(int32_t successes);
