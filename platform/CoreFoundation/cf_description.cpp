// Descriptions in a stable format of this layer's own. Strings describe themselves as their
// text; inside collections they are quoted. Collections take one line per element, indented by
// two spaces per level; data shows its length and at most its first 32 bytes in hexadecimal.
#include "platform/CoreFoundation/cf_object.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t kDataPrefix = 32;

void indent(std::string& out, int level) {
  out.append(static_cast<size_t>(level) * 2, ' ');
}

void appendQuoted(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 text, would be
      // negative and be escaped as control characters. With it they pass through unchanged, while
      // 0x1B becomes \x1B.
      if (static_cast<unsigned char>(c) < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
        out += escaped;
      } else {
        out += c;
      }
    }
  }
  out += '"';
}

void appendReal(std::string& out, double d) {
  char text[40];
  // The shortest form that reads back as the same double.
  for (int precision = 1; precision <= 17; ++precision) {
    // 0.1 stops at precision 1, while a third needs 16 digits. Seventeen are enough for any finite
    // double. A NaN never equals itself, so it runs through all the rounds and the last text is
    // kept.
    std::snprintf(text, sizeof text, "%.*g", precision, d);
    if (std::strtod(text, nullptr) == d) {
      break;
    }
  }
  out += text;
}

// A member of a collection, through its description call-back.
void appendMember(std::string& out, const void* value, QKCFCopyDescriptionCallBack describe,
                  int level) {
  // Recursing directly carries the level along. A call through CFCopyDescription would start again
  // at level 0, leaving strings unquoted and nested collections indented as if outermost.
  if (describe == CFCopyDescription) {
    QKCFAppendDescription(out, value, level);
    return;
  }
  if (describe != nullptr) {
    CFStringRef text = describe(value);
    // A null description falls through to the pointer form, as a missing call-back does.
    if (text != nullptr) {
      out += QKCFStringText(text);
      CFRelease(text);
      return;
    }
  }
  char pointer[32];
  std::snprintf(pointer, sizeof pointer, "<%p>", value);
  out += pointer;
}

} // namespace

void QKCFAppendDescription(std::string& out, CFTypeRef cf, int level) {
  const QKCFObject* o = QKCFObjectOf(cf);
  switch (o->typeID) {
  case kQKCFStringTypeID: {
    const std::string& text = static_cast<const QKCFString*>(o)->text;
    // Level 0 means the string is itself the object described; members arrive with at least 1.
    if (level == 0) {
      out += text;
    } else {
      appendQuoted(out, text);
    }
    break;
  }
  case kQKCFNumberTypeID: {
    auto n = static_cast<const QKCFNumber*>(o);
    if (n->isFloat) {
      appendReal(out, n->real);
    } else {
      out += std::to_string(n->integer);
    }
    break;
  }
  case kQKCFBooleanTypeID:
    out += static_cast<const QKCFBoolean*>(o)->value ? "true" : "false";
    break;
  case kQKCFDataTypeID: {
    auto d = static_cast<const QKCFData*>(o);
    const UInt8* bytes = QKCFDataBytes(d);
    size_t const length = QKCFDataLength(d);
    out += "<CFData length " + std::to_string(length);
    if (length > 0) {
      out += ": ";
      // Room for two digits and the terminator.
      char hex[3];
      for (size_t i = 0; i < length && i < kDataPrefix; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        out += hex;
      }
      // 40 bytes give 32 pairs of digits and then the dots; exactly 32 give no dots.
      if (length > kDataPrefix) {
        out += "...";
      }
    }
    out += '>';
    break;
  }
  case kQKCFArrayTypeID: {
    auto a = static_cast<const QKCFArray*>(o);
    if (a->values.empty()) {
      out += "()";
      break;
    }
    out += "(\n";
    for (size_t i = 0; i < a->values.size(); ++i) {
      indent(out, level + 1);
      appendMember(out, a->values[i], a->callBacks.copyDescription, level + 1);
      // Each element but the last is followed by a comma.
      out += i + 1 < a->values.size() ? ",\n" : "\n";
    }
    // The opening bracket was written without an indent, after whatever the caller had put on the
    // line; the closing one starts its own line and needs the indent of this level.
    indent(out, level);
    out += ')';
    break;
  }
  case kQKCFDictionaryTypeID: {
    auto d = static_cast<const QKCFDictionary*>(o);
    if (d->entries.empty()) {
      out += "{}";
      break;
    }
    out += "{\n";
    // Pairs appear in the order in which entries holds them; nothing is sorted here. Unlike array
    // elements, the last pair also gets its separator.
    for (const QKCFDictionaryEntry& e : d->entries) {
      indent(out, level + 1);
      appendMember(out, e.key, d->keyCallBacks.copyDescription, level + 1);
      out += " = ";
      appendMember(out, e.value, d->valueCallBacks.copyDescription, level + 1);
      out += ";\n";
    }
    indent(out, level);
    out += '}';
    break;
  }
  case kQKCFUUIDTypeID:
    QKCFAppendUUIDText(out, static_cast<const QKCFUUID*>(o)->bytes);
    break;
  case kQKCFURLTypeID: {
    auto u = static_cast<const QKCFURL*>(o);
    out += "file://" + u->path;
    if (u->isDirectory && (u->path.empty() || u->path.back() != '/')) {
      out += '/';
    }
    break;
  }
  case kQKCFAllocatorTypeID:
    out += "<CFAllocator>";
    break;
  }
}
