#pragma once

#include "oslayer/msd_mutex.h"
#include "vantrel_core/include/ms/seq.h"
#include "vantrel_core/plax/vantrel/transport_info.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

#include <new>

// A transport's list of its connection ends, each counted once by the list. The list may be
// gone (null) while no description of the transport exists; every change is made under the
// list's mutex.
namespace GIOP {

// A mutex made on first use and never destroyed, one for each `Tag`: threads that outlive the
// process's static objects may still take it.
template <class Tag> MSD_Mutex& lasting_mutex() {
  alignas(MSD_Mutex) static unsigned char storage[sizeof(MSD_Mutex)];
  static MSD_Mutex* const mutex = new (storage) MSD_Mutex();
  return *mutex;
}

// Appends `lp` counted once more; false (nothing counted) when there is no list.
template <class LP> bool list_connection(MS_Seq<LP*>* list, LP* lp) {
  if (list == nullptr) {
    return false;
  }
  list->append(lp);
  lp->_add_ref();
  return true;
}

// Takes this very end out of the list and releases the list's count on it.
template <class LP> void unlist_connection(MS_Seq<LP*>*& list, MSD_Mutex& mutex, LP* lp) {
  bool found = false;
  {
    MSD_Lock lock(mutex);
    if (list == nullptr) {
      return;
    }
    for (Vantrel::ULong i = 0; i < list->length(); ++i) {
      if ((*list)[i] == lp) {
        list->remove(i);
        found = true;
        break;
      }
    }
  }
  if (found) {
    lp->_release();
  }
}

// Ends the list: every end is released outside the mutex, then the list itself goes.
template <class LP> void release_connections(MS_Seq<LP*>*& list, MSD_Mutex& mutex) {
  MS_Seq<LP*>* gone = nullptr;
  {
    MSD_Lock lock(mutex);
    gone = list;
    list = nullptr;
  }
  if (gone != nullptr) {
    for (Vantrel::ULong i = 0; i < gone->length(); ++i) {
      (*gone)[i]->_release();
    }
    delete gone;
  }
}

// A new client on a connection end this side just opened (counted once by the caller): the end
// is listed, and the caller's count goes to the client.
template <class Client, class LP>
Client* client_on_new_connection(MS_Seq<LP*>*& list, MSD_Mutex& mutex, LP* lp) {
  {
    MSD_Lock lock(mutex);
    list_connection(list, lp);
  }
  auto* client = new Client(lp);
  lp->_release();
  return client;
}

// The threads that serve connection ends are kept in lists of entries, each with its `thread`,
// the end `lp` it holds a count on, and `next`.

// Joins the entry's thread, then releases the end and deletes the entry.
template <class Entry> void join_and_free(Entry* done) {
  done->thread.join(nullptr);
  done->lp->_release();
  delete done;
}

// The entries of the list for which `live(entry)` holds.
template <class Entry, class Live> Vantrel::ULong count_entries(Entry const* head, Live live) {
  Vantrel::ULong count = 0;
  for (Entry const* e = head; e != nullptr; e = e->next) {
    count += live(*e) ? 1 : 0;
  }
  return count;
}

// Stage 0 of a transport: registers the description `make()` gives, unless one is registered;
// a description that cannot be registered is deleted.
template <class Make>
void register_description(_Vantrel_Transport_Info::Registration*& slot, Make make) {
  if (slot != nullptr) {
    return;
  }
  _Vantrel_Transport_Info* info = make();
  if (info == nullptr) {
    return;
  }
  slot = new _Vantrel_Transport_Info::Registration(info);
  if (slot == nullptr) {
    delete info;
  }
}

// Stage 1: the registration goes, and the description with it.
inline void end_registration(_Vantrel_Transport_Info::Registration*& slot) {
  _Vantrel_Transport_Info::Registration* registration = slot;
  slot = nullptr;
  delete registration;
}

} // namespace GIOP
