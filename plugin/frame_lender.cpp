/*
 * Lends frame buffers to the host as CFData and gets them back through a custom allocator that
 * serves only as the data's deallocator. Lend notes each buffer's capacity in a slot, because
 * GiveBack is told only the address; GiveBack keeps one returned buffer, and TakeSpare hands it
 * out again. The allocator owns the lender: Close drops the session's reference, and Destroy runs
 * once the last lent data has dropped its own.
 */
#include "plugin/frame_lender.h"

using Vantrel::Octet;
using Vantrel::ULong;

FrameLender::FrameLender() : m_allocator(nullptr), m_lent(), m_spare(nullptr), m_spareCapacity(0) {}

FrameLender::~FrameLender() {
  MSD_array_delete(m_spare);
}

FrameLender* FrameLender::Create() {
  FrameLender* lender = new FrameLender();
  if (lender == nullptr) {
    return nullptr;
  }
  CFAllocatorContext context = {};
  context.info = lender;
  context.release = &FrameLender::Destroy;
  context.deallocate = &FrameLender::GiveBack;
  lender->m_allocator = CFAllocatorCreate(kCFAllocatorDefault, &context);
  if (lender->m_allocator == nullptr) {
    delete lender;
    return nullptr;
  }
  return lender;
}

void FrameLender::Close() {
  // May be the lender's last reference: nothing of it is touched after this.
  CFRelease(m_allocator);
}

CFDataRef FrameLender::Lend(Octet* buffer, ULong capacity, ULong length) {
  {
    // The slot is taken before the data is made, so a full table returns null while the buffer is
    // still the caller's.
    MSD_Lock lock(m_mutex);
    Lent* free_slot = nullptr;
    for (Lent& lent : m_lent) {
      if (lent.buffer == nullptr) {
        free_slot = &lent;
        break;
      }
    }
    if (free_slot == nullptr) {
      return nullptr;
    }
    *free_slot = Lent{buffer, capacity};
  }
  CFDataRef data = CFDataCreateWithBytesNoCopy(kCFAllocatorDefault, buffer,
                                               static_cast<CFIndex>(length), m_allocator);
  if (data == nullptr) {
    MSD_Lock lock(m_mutex);
    for (Lent& lent : m_lent) {
      if (lent.buffer == buffer) {
        lent = Lent{};
      }
    }
  }
  return data;
}

Octet* FrameLender::TakeSpare(ULong& capacity) {
  MSD_Lock lock(m_mutex);
  Octet* spare = m_spare;
  capacity = m_spareCapacity;
  m_spare = nullptr;
  m_spareCapacity = 0;
  return spare;
}

void FrameLender::GiveBack(void* bytes, void* info) {
  auto* lender = static_cast<FrameLender*>(info);
  auto* buffer = static_cast<Octet*>(bytes);
  Octet* unused = buffer;
  {
    MSD_Lock lock(lender->m_mutex);
    for (Lent& lent : lender->m_lent) {
      if (lent.buffer == buffer) {
        // One spare is kept, the larger: the next frame is read into it.
        if (lent.capacity > lender->m_spareCapacity) {
          // With a spare of 4000 octets, a returned buffer of 6000 replaces it and the 4000 are
          // freed; a returned buffer of 4000 or less is freed itself.
          unused = lender->m_spare;
          lender->m_spare = buffer;
          lender->m_spareCapacity = lent.capacity;
        }
        lent = Lent{};
        break;
      }
    }
  }
  MSD_array_delete(unused);
}

void FrameLender::Destroy(const void* info) {
  delete static_cast<FrameLender*>(const_cast<void*>(info));
}
