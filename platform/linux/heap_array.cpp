/*
 * Hands out one process-wide heap over realloc and free, built at first use.
 */
#include "platform/linux/heap_array.h"

LayerHeap& SystemLayerHeap() {
  static LayerHeap heap{std::realloc, std::free};
  return heap;
}
