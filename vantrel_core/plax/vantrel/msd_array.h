#pragma once

#include "oslayer/msd_alloc.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

#include <cstddef>
#include <cstdint>
#include <new>

// Arrays of constructed elements in blocks from MSD_array_new. Arrays that a type code or value
// owns are made and destroyed only through these two.
template <typename T> T* Vantrel_new_array(Vantrel::ULong count) {
  if (count == 0 || count > SIZE_MAX / sizeof(T)) {
    return nullptr;
  }
  void* block = MSD_array_new(static_cast<std::size_t>(count) * sizeof(T));
  if (block == nullptr) {
    return nullptr;
  }
  T* elements = static_cast<T*>(block);
  for (Vantrel::ULong i = 0; i < count; ++i) {
    ::new (static_cast<void*>(elements + i)) T();
  }
  return elements;
}

template <typename T> void Vantrel_delete_array(T const* elements, Vantrel::ULong count) {
  if (elements == nullptr) {
    return;
  }
  for (Vantrel::ULong i = count; i > 0; --i) {
    elements[i - 1].~T();
  }
  MSD_array_delete(const_cast<T*>(elements));
}
