// Hands the host a frame's octets in the buffer they were read into. The data made for the host
// holds the session's buffer without a copy and gives it back when the host releases it, and the
// next frame is read into it: a host that releases each frame before asking for the next makes
// no copy and no allocation. One that holds many frames gets copies beyond the first few.
#pragma once

#include "oslayer/msd_alloc.h"
#include "oslayer/msd_mutex.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class FrameLender {
public:
  MSD_ALLOCATION_OPERATORS

  // Null when memory is short.
  static FrameLender* Create();
  // The session's end: the lender goes once the host has released every data it lent.
  void Close();

  // A data of the first `length` octets of `buffer` (`capacity` octets from MSD_array_new),
  // which it takes over; null when it cannot, the buffer then still the caller's.
  CFDataRef Lend(Vantrel::Octet* buffer, Vantrel::ULong capacity, Vantrel::ULong length);
  // A buffer the host gave back, handed over with its capacity; null when none is kept.
  Vantrel::Octet* TakeSpare(Vantrel::ULong& capacity);

  FrameLender(FrameLender const&) = delete;
  FrameLender& operator=(FrameLender const&) = delete;

private:
  FrameLender();
  ~FrameLender();
  // The call-backs of the lender's allocator: the data's end, and the allocator's own.
  static void GiveBack(void* bytes, void* info);
  static void Destroy(const void* info);

  struct Lent {
    Vantrel::Octet* buffer;
    Vantrel::ULong capacity;
  };
  static constexpr int kMostLent = 8;

  MSD_Mutex m_mutex;
  // Held by the session and by each data lent; the lender goes with it.
  CFAllocatorRef m_allocator;
  Lent m_lent[kMostLent];
  Vantrel::Octet* m_spare;
  Vantrel::ULong m_spareCapacity;
};
