#pragma once

#include "oslayer/msd_alloc.h"
#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

template <typename T> class MS_Seq;

// One storage block of an MS_Seq: slots pd_first..pd_last of data are in use, never fewer
// than one. Class-typed elements are constructed for every slot when the block is made and
// destroyed when it goes; plain elements live in zeroed raw memory.
template <typename T> class MS_Seq_Block {
public:
  MSD_ALLOCATION_OPERATORS

  // Growth blocks hold at least 512 bytes of elements, and at least one element.
  static constexpr Vantrel::ULong min_slots =
      sizeof(T) >= 512 ? 1 : static_cast<Vantrel::ULong>(512 / sizeof(T));

  // A block with the given capacity and slots 0..used-1 in use; null when memory is short.
  static MS_Seq_Block* make(Vantrel::ULong capacity, Vantrel::ULong used) noexcept {
    if (capacity == 0 || used == 0 || used > capacity || capacity > SIZE_MAX / sizeof(T)) {
      return nullptr;
    }
    void* raw = MSD_array_new(static_cast<std::size_t>(capacity) * sizeof(T));
    if (raw == nullptr) {
      return nullptr;
    }
    MS_Seq_Block* block = new MS_Seq_Block;
    if (block == nullptr) {
      MSD_array_delete(raw);
      return nullptr;
    }
    if constexpr (is_plain) {
      // Slots that growth adds must never carry stale heap bytes onto the wire.
      std::memset(raw, 0, static_cast<std::size_t>(capacity) * sizeof(T));
      block->data = static_cast<T*>(raw);
    } else {
      T* slots = static_cast<T*>(raw);
      for (Vantrel::ULong i = 0; i < capacity; ++i) {
        new (&slots[i]) T();
      }
      block->data = slots;
    }
    block->capacity = capacity;
    block->pd_first = 0;
    block->pd_last = used - 1;
    block->owns = true;
    return block;
  }

  // A growth block for `needed` elements: at least the minimum capacity.
  static MS_Seq_Block* allocate(Vantrel::ULong needed) noexcept {
    return make(needed > min_slots ? needed : min_slots, needed);
  }

  // Frees this block and every block chained after it.
  static void free_chain(MS_Seq_Block* block) noexcept {
    while (block != nullptr) {
      MS_Seq_Block* next = block->pd_next;
      delete block;
      block = next;
    }
  }

  ~MS_Seq_Block() {
    if (owns && data != nullptr) {
      if constexpr (!is_plain) {
        for (Vantrel::ULong i = capacity; i > 0; --i) {
          data[i - 1].~T();
        }
      }
      MSD_array_delete(data);
    }
  }

  MS_Seq_Block(MS_Seq_Block const&) = delete;
  MS_Seq_Block& operator=(MS_Seq_Block const&) = delete;

  Vantrel::ULong count() const noexcept { return pd_last - pd_first + 1; }

  // The block, from this one on, that holds sequence index i, when this block starts at
  // sequence index base; base is moved to the start of the block found.
  MS_Seq_Block* _index(Vantrel::ULong i, Vantrel::ULong& base) noexcept {
    MS_Seq_Block* block = this;
    while (static_cast<std::uint64_t>(i - base) + block->pd_first > block->pd_last) {
      MS_Seq_Block* pd_next = block->pd_next;
      VANTREL_ASSERT(pd_next != NULL);
      base += block->count();
      block = pd_next;
    }
    return block;
  }

  T& index(Vantrel::ULong i, Vantrel::ULong base) noexcept { return data[i - base + pd_first]; }

  // Adds k elements at the end of this block, the tail. Returns the new tail: this block, or
  // one new block chained after it; null (and nothing changed) when that block cannot be made.
  MS_Seq_Block* _grow(Vantrel::ULong k) noexcept {
    const std::uint64_t c = capacity;
    const std::uint64_t f = pd_first;
    const std::uint64_t l = pd_last;
    if (l + k < c) {
      pd_last = static_cast<Vantrel::ULong>(l + k);
      return this;
    }
    if ((l - f) + k < c) {
      for (std::uint64_t s = f, d = 0; s <= l; ++s, ++d) {
        data[d] = std::move(data[s]);
      }
      pd_first = 0;
      pd_last = static_cast<Vantrel::ULong>((l - f) + k);
      return this;
    }
    const Vantrel::ULong m = static_cast<Vantrel::ULong>(k - (c - 1 - l));
    MS_Seq_Block* next = allocate(m);
    if (next == nullptr) {
      return nullptr;
    }
    pd_last = capacity - 1;
    pd_next = next;
    return next;
  }

  // Keeps the first `size` elements of the chain from this block on and frees the blocks
  // after the one holding the last of them, which is returned.
  MS_Seq_Block* trim_to(Vantrel::ULong size) noexcept {
    VANTREL_ASSERT(size > 0);
    MS_Seq_Block* block = this;
    Vantrel::ULong remaining = size;
    while (remaining > block->count()) {
      remaining -= block->count();
      MS_Seq_Block* pd_next = block->pd_next;
      VANTREL_ASSERT(pd_next != NULL);
      block = pd_next;
    }
    block->pd_last = block->pd_first + (remaining - 1);
    free_chain(block->pd_next);
    block->pd_next = nullptr;
    return block;
  }

  // Removes element j of this block, moving the shorter side by one slot.
  void remove(Vantrel::ULong j) noexcept {
    VANTREL_ASSERT(pd_last > pd_first);
    const Vantrel::ULong s = pd_first + j;
    if (s < pd_last - s) {
      for (Vantrel::ULong d = s; d > pd_first; --d) {
        data[d] = std::move(data[d - 1]);
      }
      ++pd_first;
    } else {
      for (Vantrel::ULong d = s; d < pd_last; ++d) {
        data[d] = std::move(data[d + 1]);
      }
      --pd_last;
    }
  }

  // Unlinks victim from the chain that starts after this block; returns the block before it.
  MS_Seq_Block* cut(MS_Seq_Block* victim) noexcept {
    MS_Seq_Block* block = this;
    while (block->pd_next != victim) {
      MS_Seq_Block* pd_next = block->pd_next;
      VANTREL_ASSERT(pd_next != NULL);
      block = pd_next;
    }
    block->pd_next = victim->pd_next;
    victim->pd_next = nullptr;
    return block;
  }

  MS_Seq_Block* pd_next = nullptr;
  T* data = nullptr;
  Vantrel::ULong capacity = 0;
  Vantrel::ULong pd_first = 0;
  Vantrel::ULong pd_last = 0;
  bool owns = false;

private:
  static constexpr bool is_plain = std::is_trivial_v<T>;

  MS_Seq_Block() = default;
};

// Growable sequence in a chain of blocks: growing never moves existing elements to a new
// array, and a cursor on the block of the last access makes walking in order cheap. Not for
// sharing between threads: even const lookups move the cursor.
//
// Allocation failure: length(n) leaves the sequence unchanged when it cannot grow (the caller
// sees length() != n), and append returns length(), an index no element has.
template <typename T> class MS_Seq {
public:
  MSD_ALLOCATION_OPERATORS

  using Block = MS_Seq_Block<T>;

  MS_Seq() noexcept = default;

  // On allocation failure the copy stays empty.
  MS_Seq(MS_Seq const& other) noexcept { copy_from(other); }

  // On allocation failure the target stays as it was.
  MS_Seq& operator=(MS_Seq const& other) noexcept {
    if (this != &other) {
      copy_from(other);
    }
    return *this;
  }

  virtual ~MS_Seq() { Block::free_chain(pd_head); }

  Vantrel::ULong length() const noexcept { return pd_length; }

  void length(Vantrel::ULong n) noexcept {
    if (n == pd_length) {
      return;
    }
    if (pd_head == nullptr) {
      Block* block = n == 1 ? Block::allocate(1) : Block::make(n, n);
      if (block == nullptr) {
        return;
      }
      pd_head = pd_tail = block;
    } else if (n > pd_length) {
      Block* tail = pd_tail->_grow(n - pd_length);
      if (tail == nullptr) {
        return;
      }
      pd_tail = tail;
    } else if (n > 0) {
      pd_tail = pd_head->trim_to(n);
    } else {
      Block::free_chain(pd_head);
      pd_head = pd_tail = nullptr;
    }
    pd_length = n;
    settle_cursor_on_tail();
  }

  T& operator[](Vantrel::ULong i) noexcept {
    VANTREL_ASSERT(i < pd_length);
    return lookup(i);
  }

  T const& operator[](Vantrel::ULong i) const noexcept {
    VANTREL_ASSERT(i < pd_length);
    const Vantrel::ULong tail_base = pd_length - pd_tail->count();
    if (i >= tail_base) {
      pd_cursor = pd_tail;
      pd_cursor_base = tail_base;
      return pd_tail->index(i, tail_base);
    }
    return lookup(i);
  }

  // The index of the new last element, or length() when no block could be made for it.
  Vantrel::ULong append(T const& x) noexcept {
    if (pd_head == nullptr) {
      length(1);
      if (pd_length != 1) {
        return pd_length;
      }
    } else {
      if (pd_tail->pd_last + 1 < pd_tail->capacity) {
        ++pd_tail->pd_last;
      } else {
        Block* tail = pd_tail->_grow(1);
        if (tail == nullptr) {
          return pd_length;
        }
        pd_tail = tail;
      }
      ++pd_length;
      settle_cursor_on_tail();
    }
    pd_tail->data[pd_tail->pd_last] = x;
    return pd_length - 1;
  }

  void remove(Vantrel::ULong i) noexcept {
    VANTREL_ASSERT(i < pd_length);
    lookup(i);
    Block* block = pd_cursor;
    if (block->count() == 1) {
      if (block == pd_head) {
        pd_head = block->pd_next;
        if (pd_tail == block) {
          pd_tail = nullptr;
        }
        block->pd_next = nullptr;
      } else {
        Block* before = pd_head->cut(block);
        if (pd_tail == block) {
          pd_tail = before;
        }
      }
      delete block;
      pd_cursor = pd_head;
      pd_cursor_base = 0;
    } else {
      block->remove(i - pd_cursor_base);
    }
    --pd_length;
  }

private:
  T& lookup(Vantrel::ULong i) const noexcept {
    Block* start = pd_cursor;
    Vantrel::ULong base = pd_cursor_base;
    if (start == nullptr || i < base) {
      start = pd_head;
      base = 0;
    }
    Block* block = start->_index(i, base);
    pd_cursor = block;
    pd_cursor_base = base;
    return block->index(i, base);
  }

  void settle_cursor_on_tail() noexcept {
    pd_cursor = pd_tail;
    pd_cursor_base = pd_tail != nullptr ? pd_length - pd_tail->count() : 0;
  }

  void copy_from(MS_Seq const& other) noexcept {
    const Vantrel::ULong n = other.length();
    length(n);
    if (pd_length != n) {
      return;
    }
    for (Vantrel::ULong i = 0; i < n; ++i) {
      (*this)[i] = other[i];
    }
  }

  Block* pd_head = nullptr;
  Block* pd_tail = nullptr;
  mutable Block* pd_cursor = nullptr;
  mutable Vantrel::ULong pd_cursor_base = 0;
  Vantrel::ULong pd_length = 0;
};
