#pragma once

// The broker's shared values (the endpoint id, the operation names of the skeletons, the
// servants' strings) are counted without atomic operations, so the calls the transports' servers
// run take this one process-wide lock, one call at a time, whichever transport read them.
//
// It is re-entrant per thread: a call that reads a request on its own connection while it runs
// (a servant calling out and served a request back) holds it already and does not take it again.
// A thread that runs a call for another thread which holds the lock and waits for that call to
// end borrows it: the holder's lock still keeps every other call out.
class _Vantrel_CallLock {
public:
  _Vantrel_CallLock();
  // With `lent` the lock is not taken: the caller runs on behalf of a thread that holds it and
  // waits until this object is gone.
  explicit _Vantrel_CallLock(bool lent);
  ~_Vantrel_CallLock();
  _Vantrel_CallLock(_Vantrel_CallLock const&) = delete;
  _Vantrel_CallLock& operator=(_Vantrel_CallLock const&) = delete;

  // True when this thread holds the lock, or borrows it.
  static bool held();

private:
  bool pd_taken;
  bool pd_lent;
};
