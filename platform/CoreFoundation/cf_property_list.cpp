// XML property lists, parsed and written by libplist. Before libplist sees a document, a cheap
// scan of its markup bounds its size and the nesting of its elements (libplist recurses once per
// level and would exhaust the stack on a hostile document) and refuses integers that do not fit
// 64 bits (libplist would wrap them).
#include "platform/CoreFoundation/cf_object.h"

#include "oslayer/vantrel_assert.h"

#include <plist/plist.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

namespace {

// The four white-space characters of XML, independent of the locale, unlike std::isspace.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Accepts whatever cannot end a name instead of checking XML's naming rules, since names are only
// compared with each other.
bool isNameChar(char c) {
  return !isSpace(c) && c != '/' && c != '>' && c != '<' && c != '"' && c != '\'' && c != '=' &&
         c != '\0';
}

// An integer's text as libplist reads it (an optional sign, then strtoull with base 0) must fit
// in 64 signed bits.
bool integerFits(std::string_view content) {
  while (!content.empty() && isSpace(content.front())) {
    content.remove_prefix(1);
  }
  while (!content.empty() && isSpace(content.back())) {
    content.remove_suffix(1);
  }
  bool negative = !content.empty() && content.front() == '-';
  if (negative) {
    content.remove_prefix(1);
  }
  // Bounds the copy made below. Longer text is refused even if it consists of leading zeros.
  if (content.size() > 80) {
    return false;
  }
  std::string digits(content);
  // strtoull sets errno on overflow but does not reset it on success, so an old ERANGE would be
  // mistaken for a new one.
  errno = 0;
  unsigned long long magnitude = std::strtoull(digits.c_str(), nullptr, 0);
  if (errno == ERANGE) {
    return false;
  }
  // The negative side reaches one further: -9223372036854775808 passes, while 9223372036854775808
  // is refused.
  return negative ? magnitude <= (1ull << 63) : magnitude <= (1ull << 63) - 1;
}

// Walks the markup the way an XML reader does (processing instructions, comments, CDATA, one
// DOCTYPE without an internal subset, start, end and empty tags). Anything it cannot delimit
// for sure is refused, so that no reading of the document can nest deeper than it counted.
bool scanMarkup(std::string_view text, const char** why) {
  // Names of the elements still open, outermost first; its size is the current depth. They are
  // views into text, which must outlive the scan.
  std::vector<std::string_view> open;
  size_t i = 0;
  auto fail = [why](const char* reason) {
    *why = reason;
    return false;
  };
  auto startsAt = [&text](size_t at, std::string_view prefix) {
    // compare shortens the range at the end of the text, so a prefix that does not fit simply
    // fails to match. The position itself must not lie past the end.
    return text.compare(at, prefix.size(), prefix) == 0;
  };
  for (;;) {
    i = text.find('<', i);
    if (i == std::string_view::npos) {
      break;
    }
    // The order of these tests matters: comments and CDATA sections also begin with "<!" and must
    // be recognised before the declaration branch, which would refuse them.
    if (startsAt(i, "<?")) {
      size_t end = text.find("?>", i + 2);
      if (end == std::string_view::npos ||
          text.substr(i + 2, end - i - 2).find_first_of("<>") != std::string_view::npos) {
        return fail("malformed processing instruction");
      }
      i = end + 2;
    } else if (startsAt(i, "<!--")) {
      // Searching after the four opening characters keeps "<!-->" from counting as a complete
      // comment.
      size_t end = text.find("-->", i + 4);
      if (end == std::string_view::npos) {
        return fail("unterminated comment");
      }
      i = end + 3;
    } else if (startsAt(i, "<![CDATA[")) {
      size_t end = text.find("]]>", i + 9);
      if (end == std::string_view::npos) {
        return fail("unterminated CDATA section");
      }
      i = end + 3;
    } else if (startsAt(i, "<!")) {
      size_t end = text.find('>', i + 2);
      // A '[' would begin an internal subset, which can declare entities and so bring in content
      // the scan does not see. The missing-end test comes before substr because end is used in its
      // length.
      if (!startsAt(i, "<!DOCTYPE") || !open.empty() || end == std::string_view::npos ||
          text.substr(i + 2, end - i - 2).find_first_of("<[") != std::string_view::npos) {
        return fail("unsupported declaration");
      }
      i = end + 1;
    } else if (startsAt(i, "</")) {
      size_t at = i + 2;
      while (at < text.size() && isNameChar(text[at])) {
        ++at;
      }
      std::string_view name = text.substr(i + 2, at - i - 2);
      while (at < text.size() && isSpace(text[at])) {
        ++at;
      }
      // An end tag must name the innermost open element. Testing open.empty() first keeps back()
      // from being called on an empty vector.
      if (at >= text.size() || text[at] != '>' || open.empty() || open.back() != name) {
        return fail("mismatched end tag");
      }
      open.pop_back();
      i = at + 1;
    } else {
      size_t at = i + 1;
      while (at < text.size() && isNameChar(text[at])) {
        ++at;
      }
      std::string_view name = text.substr(i + 1, at - i - 1);
      if (name.empty()) {
        return fail("malformed tag");
      }
      // Holds the quote character while inside an attribute value, so that the other kind of quote
      // can appear in it as plain text.
      char quote = 0;
      bool empty = false;
      for (; at < text.size(); ++at) {
        char c = text[at];
        if (quote != 0) {
          if (c == quote) {
            quote = 0;
          } else if (c == '<' || c == '>') {
            // Refused even where XML would allow a '>', so that a reader with looser quoting rules
            // cannot see a tag end at a different place.
            return fail("markup inside an attribute value");
          }
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '<') {
          return fail("malformed tag");
        } else if (c == '>') {
          empty = text[at - 1] == '/';
          break;
        }
      }
      if (at >= text.size()) {
        return fail("unterminated tag");
      }
      i = at + 1;
      // An empty tag such as "<true/>" has no content and no end tag, so it is not pushed.
      if (!empty) {
        open.push_back(name);
        // Tested after the push: exactly kQKCFPropertyListMaxDepth open elements are allowed, and
        // the surrounding plist element counts as one of them.
        if (open.size() > static_cast<size_t>(kQKCFPropertyListMaxDepth)) {
          return fail("elements nested too deeply");
        }
        if (name == "integer") {
          // The check must see the whole text the reader will: a comment, CDATA or an entity
          // inside the element would hide digits from it, so the integer holds plain text only.
          size_t end = text.find('<', i);
          std::string_view content = text.substr(i, end == std::string_view::npos ? end : end - i);
          if (end == std::string_view::npos || !startsAt(end, "</integer") ||
              content.find('&') != std::string_view::npos) {
            return fail("markup inside an integer");
          }
          if (!integerFits(content)) {
            return fail("integer out of range");
          }
        }
      }
    }
  }
  if (!open.empty()) {
    return fail("unclosed element");
  }
  return true;
}

// Seconds between 1970-01-01 and 2001-01-01, the origin of property-list dates.
constexpr long long kDateOrigin = 978307200;

// Dates are returned as strings in UTC, cut to whole seconds. A node with 0 seconds becomes
// 978307200 after the shift and gives "2001-01-01T00:00:00Z".
CFStringRef dateText(plist_t node) {
  int32_t seconds = 0;
  int32_t micro = 0;
  plist_get_date_val(node, &seconds, &micro);
  time_t when = static_cast<time_t>(kDateOrigin + seconds);
  struct tm parts;
  char text[32];
  if (gmtime_r(&when, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
    return nullptr;
  }
  return QKCFStringCreateFromValidUTF8(text, std::strlen(text));
}

// Null covers a missing text, bytes that are not UTF-8 and a lack of memory alike. The check is
// needed because the constructor expects valid text.
CFStringRef stringFrom(const char* text, size_t length) {
  if (text == nullptr || !QKCFValidateUTF8(text, length, nullptr)) {
    return nullptr;
  }
  return QKCFStringCreateFromValidUTF8(text, length);
}

// Builds the CF object of a node, or null (*why says why).
CFTypeRef fromNode(plist_t node, CFOptionFlags mutability, int depth, const char** why) {
  if (depth > kQKCFPropertyListMaxDepth) {
    *why = "elements nested too deeply";
    return nullptr;
  }
  switch (plist_get_node_type(node)) {
  case PLIST_DICT: {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    bool ok = d != nullptr && iter != nullptr;
    while (ok) {
      char* key = nullptr;
      plist_t item = nullptr;
      plist_dict_next_item(node, iter, &key, &item);
      // A null item marks the end of the dictionary; ok stays true, so the result is kept.
      if (item == nullptr) {
        std::free(key);
        break;
      }
      // The key from libplist is a separate allocation, freed as soon as its text has been turned
      // into a string object.
      CFStringRef k = stringFrom(key, key == nullptr ? 0 : std::strlen(key));
      std::free(key);
      CFTypeRef v = k == nullptr ? nullptr : fromNode(item, mutability, depth + 1, why);
      if (k == nullptr && *why == nullptr) {
        *why = "key that is not UTF-8";
      }
      if (v != nullptr) {
        // The dictionary retains the key and the value through its callbacks, so the references
        // created here are released in either case.
        CFDictionarySetValue(d, k, v);
        CFRelease(v);
      }
      if (k != nullptr) {
        CFRelease(k);
      }
      // Ends the loop through its condition instead of returning, so that the iterator and the
      // partial dictionary are freed below.
      ok = v != nullptr;
    }
    std::free(iter);
    if (!ok) {
      if (d != nullptr) {
        CFRelease(d);
      }
      return nullptr;
    }
    // The container has to start out mutable, since CFDictionarySetValue asserts that. Clearing
    // the flag afterwards freezes it without a second copy.
    if (mutability == kCFPropertyListImmutable) {
      const_cast<QKCFDictionary*>(static_cast<const QKCFDictionary*>(QKCFObjectOf(d)))->isMutable =
          false;
    }
    return d;
  }
  case PLIST_ARRAY: {
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (a == nullptr) {
      return nullptr;
    }
    uint32_t count = plist_array_get_size(node);
    for (uint32_t k = 0; k < count; ++k) {
      CFTypeRef v = fromNode(plist_array_get_item(node, k), mutability, depth + 1, why);
      if (v == nullptr) {
        // Releasing the array also gives back the elements already appended.
        CFRelease(a);
        return nullptr;
      }
      CFArrayAppendValue(a, v);
      CFRelease(v);
    }
    if (mutability == kCFPropertyListImmutable) {
      const_cast<QKCFArray*>(static_cast<const QKCFArray*>(QKCFObjectOf(a)))->isMutable = false;
    }
    return a;
  }
  case PLIST_STRING: {
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    CFStringRef s = stringFrom(text, static_cast<size_t>(length));
    if (s == nullptr) {
      *why = "string that is not UTF-8";
    }
    return s;
  }
  case PLIST_BOOLEAN: {
    uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0 ? kCFBooleanTrue : kCFBooleanFalse;
  }
  case PLIST_UINT: {
    uint64_t raw = 0;
    plist_get_uint_val(node, &raw);
    // Ranges were checked by the scan: the 64 bits are a signed value.
    SInt64 value = static_cast<SInt64>(raw);
    return CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
  }
  case PLIST_REAL: {
    double value = 0;
    plist_get_real_val(node, &value);
    return CFNumberCreate(nullptr, kCFNumberFloat64Type, &value);
  }
  case PLIST_DATA: {
    uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(node, &length);
    // Data is the only leaf that follows the mutability option; strings are created the same way
    // for all its values.
    if (mutability == kCFPropertyListMutableContainersAndLeaves) {
      CFMutableDataRef d = CFDataCreateMutable(nullptr, 0);
      if (d != nullptr) {
        CFDataAppendBytes(d, reinterpret_cast<const UInt8*>(bytes), static_cast<CFIndex>(length));
      }
      return d;
    }
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(length == 0 ? nullptr : bytes),
                        static_cast<CFIndex>(length));
  }
  case PLIST_DATE:
    return dateText(node);
  default:
    *why = "value of a kind XML property lists do not hold";
    return nullptr;
  }
}

// Builds a libplist tree that the caller must free, or returns null if any part has no
// property-list form. The depth limit also ends the walk of a container that holds itself.
plist_t toNode(CFTypeRef cf, int depth) {
  if (depth > kQKCFPropertyListMaxDepth) {
    return nullptr;
  }
  const QKCFObject* o = QKCFObjectOf(cf);
  switch (o->typeID) {
  case kQKCFStringTypeID: {
    const std::string& text = static_cast<const QKCFString*>(o)->text;
    // libplist takes the text as a C string, so an embedded NUL would cut it short without notice;
    // such a string is refused, as is a dictionary key below.
    return text.find('\0') == std::string::npos ? plist_new_string(text.c_str()) : nullptr;
  }
  case kQKCFNumberTypeID: {
    auto n = static_cast<const QKCFNumber*>(o);
    return n->isFloat ? plist_new_real(n->real) : plist_new_uint(static_cast<uint64_t>(n->integer));
  }
  case kQKCFBooleanTypeID:
    return plist_new_bool(static_cast<const QKCFBoolean*>(o)->value ? 1 : 0);
  case kQKCFDataTypeID: {
    auto d = static_cast<const QKCFData*>(o);
    return plist_new_data(reinterpret_cast<const char*>(QKCFDataBytes(d)), QKCFDataLength(d));
  }
  case kQKCFArrayTypeID: {
    plist_t array = plist_new_array();
    for (const void* v : static_cast<const QKCFArray*>(o)->values) {
      plist_t item = v == nullptr ? nullptr : toNode(v, depth + 1);
      if (item == nullptr) {
        // Items already appended belong to the array and are freed with it.
        plist_free(array);
        return nullptr;
      }
      plist_array_append_item(array, item);
    }
    return array;
  }
  case kQKCFDictionaryTypeID: {
    plist_t dict = plist_new_dict();
    for (const QKCFDictionaryEntry& e : static_cast<const QKCFDictionary*>(o)->entries) {
      const QKCFObject* key = static_cast<const QKCFObject*>(e.key);
      plist_t item = nullptr;
      // The checks run from left to right: the key must be a string object before its text may be
      // looked at. A key of another type or a null value makes the whole conversion fail.
      if (key != nullptr && key->typeID == kQKCFStringTypeID && e.value != nullptr &&
          static_cast<const QKCFString*>(key)->text.find('\0') == std::string::npos) {
        item = toNode(e.value, depth + 1);
      }
      if (item == nullptr) {
        plist_free(dict);
        return nullptr;
      }
      // The dictionary takes over the item, so it must not be freed here.
      plist_dict_set_item(dict, static_cast<const QKCFString*>(key)->text.c_str(), item);
    }
    return dict;
  }
  }
  return nullptr; // UUIDs and URLs have no property-list form
}

} // namespace

extern "C" {

CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef xmlData,
                                                  CFOptionFlags mutabilityOption,
                                                  CFStringRef* errorString) {
  const QKCFObject* o = QKCFObjectOf(xmlData);
  VANTREL_ASSERT(o->typeID == kQKCFDataTypeID);
  VANTREL_ASSERT(mutabilityOption <= kCFPropertyListMutableContainersAndLeaves);
  auto d = static_cast<const QKCFData*>(o);
  size_t const length = QKCFDataLength(d);
  const char* why = nullptr;
  CFTypeRef result = nullptr;
  if (length == 0) {
    why = "empty document";
  } else if (length > static_cast<size_t>(kQKCFPropertyListMaxXMLSize)) {
    why = "document too large";
  } else {
    // libplist reads a NUL-terminated copy, so it can never run past the data.
    std::string text(reinterpret_cast<const char*>(QKCFDataBytes(d)), length);
    // A NUL would make C string functions see a shorter document than the scan did.
    if (text.find('\0') != std::string::npos) {
      // The scan has to come before plist_from_xml, since its limits on nesting and integers
      // protect the parser. On failure it has set why.
      why = "NUL in the document";
    } else if (scanMarkup(text, &why)) {
      plist_t root = nullptr;
      plist_from_xml(text.c_str(), static_cast<uint32_t>(text.size()), &root);
      if (root == nullptr) {
        why = "malformed XML property list";
      } else {
        result = fromNode(root, mutabilityOption, 1, &why);
        // The tree is no longer needed once fromNode returns, whether the conversion worked or
        // not.
        plist_free(root);
        if (result == nullptr && why == nullptr) {
          why = "out of memory";
        }
      }
    }
  }
  // Each path that leaves result null has set why, as strlen needs. On success *errorString
  // becomes null, so the caller need not initialise it; on failure the caller owns the message.
  if (errorString != nullptr) {
    *errorString =
        result == nullptr ? QKCFStringCreateFromValidUTF8(why, std::strlen(why)) : nullptr;
  }
  return result;
}

// Returns null both for objects that toNode refuses and when libplist produces no text. The data
// belongs to the caller.
CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef, CFPropertyListRef propertyList) {
  plist_t root = toNode(propertyList, 1);
  if (root == nullptr) {
    return nullptr;
  }
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  plist_free(root);
  if (xml == nullptr) {
    return nullptr;
  }
  // CFDataCreate copies the bytes, so the text can go back to libplist afterwards, through the
  // library's own free function.
  CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(xml), length);
  plist_to_xml_free(xml);
  return data;
}

} // extern "C"
