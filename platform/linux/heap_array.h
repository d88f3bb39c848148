#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// Where the layer's memory comes from. No request throws or ends the process: a refused one
// marks the heap exhausted, what was being built is then incomplete, and the read that made
// the request fails with ERROR_NOT_ENOUGH_MEMORY.
struct LayerHeap {
  void* (*Resize)(void* block, size_t size);  // as realloc: none when memory is exhausted
  void (*Release)(void* block);               // accepts none
  bool exhausted = false;
};

// The C heap.
LayerHeap& SystemLayerHeap();

// A growable array of plain values on a LayerHeap. Where the heap refuses to grow it, the array
// stays as it was and the heap is marked exhausted.
template <typename T>
class HeapArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit HeapArray(LayerHeap& heap = SystemLayerHeap()) : heap_(&heap) {}
  HeapArray(HeapArray&& other) noexcept
      : heap_(other.heap_), items_(other.items_), size_(other.size_), capacity_(other.capacity_) {
    other.items_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  HeapArray(const HeapArray&) = delete;
  HeapArray& operator=(const HeapArray&) = delete;
  HeapArray& operator=(HeapArray&& other) noexcept {
    if (this != &other) {
      heap_->Release(items_);
      heap_ = other.heap_;
      items_ = other.items_;
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.items_ = nullptr;
      other.size_ = other.capacity_ = 0;
    }
    return *this;
  }
  ~HeapArray() { heap_->Release(items_); }

  LayerHeap& heap() const { return *heap_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return items_; }
  const T* data() const { return items_; }
  T* begin() { return items_; }
  T* end() { return items_ + size_; }
  const T* begin() const { return items_; }
  const T* end() const { return items_ + size_; }
  T& operator[](size_t i) { return items_[i]; }
  const T& operator[](size_t i) const { return items_[i]; }
  T& back() { return items_[size_ - 1]; }
  const T& back() const { return items_[size_ - 1]; }
  void clear() { size_ = 0; }

  bool push_back(const T& item) {
    if (!Reserve(size_ + 1)) {
      return false;
    }
    items_[size_++] = item;
    return true;
  }

  // New items are zero; false, with the size unchanged, when the heap refuses.
  bool resize(size_t size) {
    if (!Reserve(size)) {
      return false;
    }
    if (size > size_) {
      std::memset(static_cast<void*>(items_ + size_), 0, (size - size_) * sizeof(T));
    }
    size_ = size;
    return true;
  }

 private:
  bool Reserve(size_t wanted) {
    if (wanted <= capacity_) {
      return true;
    }
    size_t capacity = capacity_ < 8 ? 8 : capacity_;
    while (capacity < wanted) {
      capacity *= 2;
    }
    void* grown =
        capacity <= SIZE_MAX / sizeof(T) ? heap_->Resize(items_, capacity * sizeof(T)) : nullptr;
    if (!grown) {
      heap_->exhausted = true;
      return false;
    }
    items_ = static_cast<T*>(grown);
    capacity_ = capacity;
    return true;
  }

  LayerHeap* heap_;
  T* items_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};
