/*
 * Resolves named object references and publishes them to files, with one process-wide table
 * remembering the object and file path of each name. A lookup takes the object already in the
 * table, else parses the name's property as a reference, else parses the first word of the name's
 * file, and stores what it found. Publishing sets the object in the table first and then writes
 * its text to the file. The SOA methods lock the table's mutex around each use of an entry and
 * release it before file access.
 */
#include "vantrel_core/plax/soa/init_ref.h"

#include "oslayer/qk_log.h"
#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/plax/vantrel/properties.h"

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr int cause_generic = 0;
// The longest first word of an IOR file that is taken for a reference; a longer one is not an
// object reference this broker wrote, and reads as nil.
constexpr std::size_t max_ior_text = 64 * 1024;

struct _SOA_InitRefTableSingleton {
  _SOA_InitRefTable table;
};

_Vantrel_String property_of(_Vantrel_String const& name) {
  char const* value = SOA::getProperties().get(name);
  return value != nullptr ? _Vantrel_String(value) : _Vantrel_String();
}

// The directory as "IOR_DIRECTORY" said at its first use in the process.
_Vantrel_String const& ior_directory() {
  static _Vantrel_String const directory = [] {
    char const* value = SOA::getProperties().get(_Vantrel_String("IOR_DIRECTORY"));
    return _Vantrel_String(value != nullptr ? value : "/opt/vantrel/var");
  }();
  return directory;
}

_Vantrel_String const& registry_name() {
  static _Vantrel_String const name("msd_registry");
  return name;
}

// The first white-space-delimited word of the file; null for a file that does not open, holds
// no word, or whose word is too long to be a reference.
_Vantrel_String read_first_word(char const* path) {
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    return _Vantrel_String();
  }
  char* word = static_cast<char*>(MSD_array_new(max_ior_text + 1));
  std::size_t length = 0;
  bool too_long = false;
  if (word != nullptr) {
    int c = std::fgetc(file);
    // fgetc yields EOF or an unsigned char value, the range isspace accepts, so c stays an int
    // until it is stored.
    while (c != EOF && std::isspace(c)) {
      c = std::fgetc(file);
    }
    while (c != EOF && !std::isspace(c)) {
      // Reached only with another non-space character in hand: a word of exactly 65536 characters
      // is kept, one of 65537 is rejected whole rather than cut short.
      if (length == max_ior_text) {
        too_long = true;
        break;
      }
      word[length++] = static_cast<char>(c);
      c = std::fgetc(file);
    }
  }
  std::fclose(file);
  _Vantrel_String text;
  if (word != nullptr && !too_long && length > 0) {
    // The buffer holds no terminating zero, so the length must go with it.
    text = _Vantrel_String(word, static_cast<Vantrel::Long>(length));
  }
  MSD_array_delete(word);
  return text;
}

// The whole text into the file, replacing it; links are not followed, so a shared directory
// cannot redirect the write elsewhere.
bool write_file(char const* path, _Vantrel_String const& text) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    return false;
  }
  char const* data = text.c_str();
  std::size_t left = text.length();
  bool ok = true;
  // A write may take only part of the data: if 200 of 300 bytes go out, the next round offers the
  // remaining 100. An interrupted call is repeated with nothing advanced; a result of zero ends
  // the loop as a failure.
  while (ok && left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    ok = written > 0;
    if (ok) {
      data += written;
      left -= static_cast<std::size_t>(written);
    }
  }
  // close comes first in the condition so that the descriptor is released after a failed write
  // too; an error from close itself also counts as failure.
  return ::close(fd) == 0 && ok;
}
} // namespace

_SOA_InitRefTable::~_SOA_InitRefTable() {
  while (pd_head != nullptr) {
    Node* next = pd_head->next;
    delete pd_head->entry;
    delete pd_head;
    pd_head = next;
  }
}

_Vantrel_Boolean _SOA_InitRefTable::Bind(_Vantrel_String const& name, _SOA_InitRef* entry) {
  Node* node = new Node{name, entry, pd_head};
  if (node == nullptr) {
    delete entry;
    return 0;
  }
  pd_head = node;
  return 1;
}

_SOA_InitRef** _SOA_InitRefTable::ValueOf(_Vantrel_String const& name) {
  for (Node* node = pd_head; node != nullptr; node = node->next) {
    if (node->name == name) {
      return &node->entry;
    }
  }
  return nullptr;
}

void _SOA_InitRefTable::Unbind(_Vantrel_String const& name) {
  // Removes the newest match only, so an older entry of the same name becomes visible again. The
  // entry is deleted with its node, which invalidates references obtained from find_or_create.
  for (Node** link = &pd_head; *link != nullptr; link = &(*link)->next) {
    if ((*link)->name == name) {
      Node* gone = *link;
      *link = gone->next;
      delete gone->entry;
      delete gone;
      return;
    }
  }
}

_SOA_InitRefTable& _SOA_InitRefTable::instance() {
  static _SOA_InitRefTableSingleton singleton;
  return singleton.table;
}

MSD_Mutex& _SOA_InitRefTable::mutex() {
  // Allocated and not deleted, so code that runs during process exit can still lock it after
  // static objects are destroyed.
  static MSD_Mutex* mutex = new MSD_Mutex;
  return *mutex;
}

namespace {
// Made while the library loads, before anything can count live blocks.
[[maybe_unused]] MSD_Mutex& g_init_ref_mutex = _SOA_InitRefTable::mutex();
} // namespace

_SOA_InitRef& _SOA_InitRefTable::find_or_create(_Vantrel_String const& name) {
  _SOA_InitRefTable& table = instance();
  _SOA_InitRef** refp = table.ValueOf(name);
  if (refp == nullptr) {
    table.Bind(name, new _SOA_InitRef(name));
    refp = table.ValueOf(name);
  }
  _SOA_InitRef* missing = nullptr;
  if (refp == nullptr) {
    refp = &missing;
  }
  // A failed Bind and a node bound to a null entry both arrive here as a null *refp.
  VANTREL_ASSERT(*refp != NULL);
  return **refp;
}

void SOA::initial_reference(_Vantrel_String const& name, _Vantrel_Object const& object) {
  if (name.is_null()) {
    return;
  }
  MSD_Lock lock(_SOA_InitRefTable::mutex());
  // Replaces any earlier object; setting a nil one makes the next lookup search the property and
  // file again.
  _SOA_InitRefTable::find_or_create(name).object = object;
}

// Picks the path in order: one already stored in the entry, the name's own property, the older
// registry property for the registry name alone, then the shared directory. With nothing set,
// "foo" gives "/opt/vantrel/var/foo". The choice is stored, so later property changes do not
// affect it.
_Vantrel_String SOA::initial_reference_file(_Vantrel_String const& name) {
  if (name.is_null()) {
    return _Vantrel_String();
  }
  MSD_Lock lock(_SOA_InitRefTable::mutex());
  _SOA_InitRef& entry = _SOA_InitRefTable::find_or_create(name);
  if (entry.file.is_null()) {
    entry.file = property_of(name + _Vantrel_String("_IOR_FILE"));
  }
  if (entry.file.is_null() && name == registry_name()) {
    entry.file = property_of(_Vantrel_String("MSD_REGISTRY"));
    if (!entry.file.is_null()) {
      qkLogError(module_id(), 0, cause_generic, "%s",
                 "Use of $MSD_REGISTRY is deprecated--use $msd_registry_IOR_FILE\n");
    }
  }
  if (entry.file.is_null()) {
    entry.file = ior_directory() + _Vantrel_String("/") + name;
  }
  return entry.file;
}

_Vantrel_Object SOA::initial_reference(_Vantrel_String const& name) {
  if (name.is_null()) {
    return _Vantrel_Object();
  }
  {
    MSD_Lock lock(_SOA_InitRefTable::mutex());
    _SOA_InitRef& entry = _SOA_InitRefTable::find_or_create(name);
    if (!entry.object._is_nil()) {
      return entry.object;
    }
  }
  // Found without the mutex, which is never held while a file is read.
  _Vantrel_Object found;
  // The value is tried as reference text first; initial_reference_file, which reads the same
  // property, may then use it as a path.
  _Vantrel_String text = property_of(name + _Vantrel_String("_IOR_FILE"));
  if (!text.is_null()) {
    found = _Vantrel_Object::_from_string(text);
  }
  if (found._is_nil()) {
    _Vantrel_String path = initial_reference_file(name);
    if (!path.is_null()) {
      _Vantrel_String word = read_first_word(path.c_str());
      if (!word.is_null()) {
        found = _Vantrel_Object::_from_string(word);
      }
    }
  }
  MSD_Lock lock(_SOA_InitRefTable::mutex());
  // Looked up afresh, since the entry seen earlier was protected only while the first lock was
  // held.
  _SOA_InitRef& entry = _SOA_InitRefTable::find_or_create(name);
  // A reference set meanwhile by another thread wins over the one found here.
  if (entry.object._is_nil()) {
    // A nil result is not remembered as a failure: the next call searches again, so a file
    // published later is found.
    entry.object = found;
  }
  return entry.object;
}

_Vantrel_Boolean SOA::publish_reference(_Vantrel_String const& name, _Vantrel_Object const& object,
                                        _Vantrel_String const& path) {
  // The object is set before the write, so it stays available in this process even when 0 is
  // returned. With a null name nothing is set, and path decides where the text goes.
  initial_reference(name, object);
  _Vantrel_String file = initial_reference_file(name);
  if (file.is_null()) {
    file = path;
  }
  if (file.is_null()) {
    return 0;
  }
  return write_file(file.c_str(), object._to_string());
}

_Vantrel_Boolean SOA::publish_reference(_Vantrel_String const& name,
                                        _Vantrel_Object const& object) {
  return publish_reference(name, object, _Vantrel_String());
}

_Vantrel_Object SOA::createObjectRef(_Vantrel_String const& url) {
  _IOP_IOR* ior = new _IOP_IOR(url);
  if (ior == nullptr) {
    return _Vantrel_Object();
  }
  _Vantrel_Object object(ior);
  // Gives up the creator's count; object keeps the IOR alive through its own.
  ior->unreference();
  return object;
}
