/*
 * Implements the familiar wide-string calls for 16-bit units, conversion between UTF-8 and UTF-16,
 * and printf-style formatting in the Windows dialect. Conversion goes one code point at a time:
 * DecodeUtf8 feeds AppendUtf16 in one direction, and Utf16ToUtf8 joins surrogate pairs and feeds
 * AppendUtf8 in the other. The public print functions share the Format template, which parses each
 * conversion into a Spec and writes through a Sink that enforces the size limit. No state outlives
 * a call. The plain string routines do not check for null pointers.
 */
#include "platform/kernel/wstr.h"

#include <cstdint>

size_t wcslen(const WCHAR* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

WCHAR* wcscpy(WCHAR* dst, const WCHAR* src) {
  WCHAR* d = dst;
  while ((*d++ = *src++) != 0) {
  }
  return dst;
}

WCHAR* wcsncpy(WCHAR* dst, const WCHAR* src, size_t n) {
  size_t i = 0;
  for (; i < n && src[i]; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

// Finds the terminator of dst and copies over it, so dst must already be terminated and have room
// for both strings plus one zero unit.
WCHAR* wcscat(WCHAR* dst, const WCHAR* src) {
  wcscpy(dst + wcslen(dst), src);
  return dst;
}

int wcscmp(const WCHAR* a, const WCHAR* b) { return wcsncmp(a, b, SIZE_MAX); }

int wcsncmp(const WCHAR* a, const WCHAR* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    // Both units are equal here, so a zero means both strings ended together; going on would read
    // past their terminators.
    if (!a[i]) break;
  }
  return 0;
}

WCHAR WcharToLower(WCHAR c) {
  if (c >= u'A' && c <= u'Z') return static_cast<WCHAR>(c + 32);
  if (c < 0xC0) return c;
  // Latin-1: the capitals 0xC0..0xDE map 32 up, except the multiplication sign.
  if (c <= 0xDE) return c == 0xD7 ? c : static_cast<WCHAR>(c + 32);
  // Latin Extended-A: mostly pairs of capital (even) and small (odd) letters;
  // between 0x139 and 0x148 and from 0x179 to 0x17E the capitals are odd.
  if (c >= 0x100 && c <= 0x137) return static_cast<WCHAR>(c | 1);
  // In these two ranges the odd unit is the capital: 0x139 gives 0x13A, while 0x13A is returned as
  // it is.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
    return (c & 1) ? static_cast<WCHAR>(c + 1) : c;
  if (c >= 0x14A && c <= 0x177) return static_cast<WCHAR>(c | 1);
  if (c == 0x178) return 0xFF;
  return c;
}

int _wcsicmp(const WCHAR* a, const WCHAR* b) { return _wcsnicmp(a, b, SIZE_MAX); }

int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    WCHAR x = WcharToLower(a[i]), y = WcharToLower(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (!x) break;
  }
  return 0;
}

const WCHAR* wcsstr(const WCHAR* hay, const WCHAR* needle) {
  size_t n = wcslen(needle);
  for (; *hay; ++hay)
    if (wcsncmp(hay, needle, n) == 0) return hay;
  // An empty needle matches at the first unit, or here when hay is empty too, so it never gives
  // nullptr.
  return n == 0 ? hay : nullptr;
}

WCHAR* wcsstr(WCHAR* hay, const WCHAR* needle) {
  return const_cast<WCHAR*>(wcsstr(static_cast<const WCHAR*>(hay), needle));
}

const WCHAR* wcschr(const WCHAR* s, WCHAR c) {
  for (;; ++s) {
    if (*s == c) return s;
    if (!*s) return nullptr;
  }
}

WCHAR* wcschr(WCHAR* s, WCHAR c) { return const_cast<WCHAR*>(wcschr(static_cast<const WCHAR*>(s), c)); }

const WCHAR* wcsrchr(const WCHAR* s, WCHAR c) {
  const WCHAR* last = nullptr;
  for (;; ++s) {
    if (*s == c) last = s;
    if (!*s) return last;
  }
}

WCHAR* wcsrchr(WCHAR* s, WCHAR c) { return const_cast<WCHAR*>(wcsrchr(static_cast<const WCHAR*>(s), c)); }

long _wtol(const WCHAR* s) {
  while (*s == u' ' || *s == u'\t') ++s;
  bool negative = *s == u'-';
  if (*s == u'-' || *s == u'+') ++s;
  // Accumulated unsigned so that overlong input wraps instead of overflowing.
  unsigned long v = 0;
  for (; *s >= u'0' && *s <= u'9'; ++s) v = v * 10 + static_cast<unsigned long>(*s - u'0');
  // Negating in unsigned arithmetic wraps instead of overflowing: for "-42", v is 42 and 0 - 42
  // converts to -42.
  return static_cast<long>(negative ? 0ul - v : v);
}

int _wtoi(const WCHAR* s) { return static_cast<int>(_wtol(s)); }

// ---------------------------------------------------------------- UTF-8

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, uint32_t cp) {
  if (cp >= 0x10000) {
    // Removing the offset leaves 20 bits, ten for each unit: 0x1F600 becomes 0xF600, giving 0xD83D
    // (0xD800 + 0x3D) and 0xDE00 (0xDC00 + 0x200).
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

namespace {

// Length of the valid UTF-8 sequence at s[i] and its code point; 0 when the
// bytes there are not valid UTF-8 (overlong forms and surrogates included).
size_t DecodeUtf8(std::string_view s, size_t i, uint32_t& cp) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  size_t len;
  // Smallest code point that needs this length; anything lower is an overlong form, refused at the
  // end.
  uint32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // The bytes 0xC0 0x80 decode to 0, below the minimum of 0x80, and fail here. cp has already been
  // changed by then, so callers must check the returned length before using it.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t u = s[i];
    // Proper pairs are tried first, so the branches below see only lone surrogates. Utf8ToUtf16
    // never yields a lone high surrogate, so a raw-byte unit in its output is not mistaken for the
    // second half of a pair.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00u));
      ++i;
    } else if (u >= 0xDC80 && u <= 0xDCFF) {
      out += static_cast<char>(u - 0xDC00);  // a raw byte of a host name
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

std::string Utf16ToUtf8(const WCHAR* s) { return Utf16ToUtf8(std::u16string_view(s ? s : u"")); }

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    size_t len = DecodeUtf8(s, i, cp);
    if (len == 0) {
      // Only bytes of 0x80 and above get here, since ASCII always decodes, so the unit falls in
      // 0xDC80 to 0xDCFF. One byte is consumed and decoding restarts at the next.
      out += static_cast<char16_t>(0xDC00 + static_cast<uint8_t>(s[i]));
      ++i;
      continue;
    }
    AppendUtf16(out, cp);
    i += len;
  }
  return out;
}

// ---------------------------------------------------------------- wsprintf

namespace {

constexpr size_t kFormatLimit = 1024;  // units, terminator included

template <typename Ch>
struct Sink {
  Ch* buf;
  size_t n = 0;
  // Keeps one place for the terminator; units past the limit are dropped without an error, and n
  // counts only what was stored.
  void put(unsigned c) {
    if (n + 1 < kFormatLimit) buf[n++] = static_cast<Ch>(c);
  }
  void fill(unsigned c, int count) {
    for (int i = 0; i < count; ++i) put(c);
  }
};

// One parsed conversion. A precision of -1 means none was given, which differs from 0: with 0 a
// string prints no characters and the number zero no digits.
struct Spec {
  bool left = false, zero = false, alt = false;
  int width = 0;
  int precision = -1;
};

// emit must write exactly `length` units, because the padding is worked out from that length
// before it runs. The width is a minimum: longer text is not cut.
template <typename Ch>
void PutPadded(Sink<Ch>& out, const Spec& spec, int length, auto&& emit) {
  int pad = spec.width > length ? spec.width - length : 0;
  if (!spec.left) out.fill(' ', pad);
  emit();
  if (spec.left) out.fill(' ', pad);
}

// `units` is either const char* (8-bit) or const WCHAR*.
template <typename Ch, typename Src>
void PutString(Sink<Ch>& out, const Spec& spec, const Src* s) {
  static const char kNull[] = "(null)";
  auto emitFrom = [&](auto* p) {
    int length = 0;
    while (p[length] && (spec.precision < 0 || length < spec.precision)) ++length;
    PutPadded(out, spec, length, [&] {
      for (int i = 0; i < length; ++i) {
        // Wide to 8-bit keeps the low byte; 8-bit to wide widens the byte.
        unsigned u = sizeof(*p) == 1 ? static_cast<uint8_t>(p[i]) : static_cast<unsigned>(p[i]);
        out.put(sizeof(Ch) == 1 ? (u & 0xFF) : u);
      }
    });
  };
  if (s)
    emitFrom(s);
  else
    emitFrom(kNull);
}

template <typename Ch>
void PutNumber(Sink<Ch>& out, const Spec& spec, uint64_t magnitude, bool negative, unsigned base,
               bool upper, const char* prefix) {
  // Filled lowest digit first and emitted from the back. A 64-bit value has at most 20 decimal
  // digits, so 24 places suffice for bases 10 and 16.
  char digits[24];
  int nd = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[nd++] = set[magnitude % base];
    magnitude /= base;
  } while (magnitude);
  if (spec.precision == 0 && nd == 1 && digits[0] == '0') nd = 0;
  int zeros = spec.precision > nd ? spec.precision - nd : 0;
  int prefixLen = static_cast<int>(negative) + static_cast<int>(std::char_traits<char>::length(prefix));
  int length = prefixLen + zeros + nd;
  // The '0' flag pads with zeros after the sign, unless a precision is given.
  if (spec.zero && !spec.left && spec.precision < 0 && spec.width > length) {
    // With "%05d" and -42, length is 3 (sign and two digits), so two zeros are added and the
    // result is -0042; PutPadded then has nothing left to pad.
    zeros += spec.width - length;
    length = spec.width;
  }
  PutPadded(out, spec, length, [&] {
    if (negative) out.put('-');
    for (const char* p = prefix; *p; ++p) out.put(static_cast<unsigned char>(*p));
    out.fill('0', zeros);
    while (nd) out.put(static_cast<unsigned char>(digits[--nd]));
  });
}

template <typename Ch>
int Format(Ch* buf, const Ch* fmt, va_list args) {
  Sink<Ch> out{buf};
  const bool wide = sizeof(Ch) == 2;
  for (const Ch* f = fmt; *f; ++f) {
    if (*f != '%') {
      out.put(static_cast<unsigned>(*f));
      continue;
    }
    const Ch* start = f++;
    Spec spec;
    // Zeros are taken as flags before the width is read: "%08x" gives the zero flag and width 8,
    // while in "%10d" the 0 follows a 1 and belongs to the width.
    for (;; ++f) {
      if (*f == '-') spec.left = true;
      else if (*f == '0') spec.zero = true;
      else if (*f == '#') spec.alt = true;
      else break;
    }
    for (; *f >= '0' && *f <= '9'; ++f) spec.width = spec.width * 10 + (*f - '0');
    if (*f == '.') {
      spec.precision = 0;
      for (++f; *f >= '0' && *f <= '9'; ++f) spec.precision = spec.precision * 10 + (*f - '0');
    }
    // Size prefix: 'h' short / 8-bit text, 'l' 32-bit / wide text.
    char size = 0;
    if (*f == 'h' || *f == 'l') size = static_cast<char>(*f++);
    switch (*f) {
      case 'd':
      case 'i': {
        // An int is taken even with the 'l' prefix, so callers must pass 32-bit values.
        int v = va_arg(args, int);
        if (size == 'h') v = static_cast<short>(v);
        // Widening to 64 bits before negating gives the most negative int its true magnitude,
        // 2147483648; negating the int itself would overflow.
        uint64_t mag = v < 0 ? 0ull - static_cast<uint64_t>(static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
        PutNumber(out, spec, mag, v < 0, 10, false, "");
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        unsigned v = va_arg(args, unsigned);
        if (size == 'h') v = static_cast<unsigned short>(v);
        unsigned base = *f == 'u' ? 10 : 16;
        const char* prefix = (spec.alt && base == 16 && v) ? (*f == 'X' ? "0X" : "0x") : "";
        PutNumber(out, spec, v, false, base, *f == 'X', prefix);
        break;
      }
      case 'p': {
        Spec p = spec;
        // The precision supplies the leading zeros and also turns off the '0' flag's padding in
        // PutNumber.
        p.precision = static_cast<int>(sizeof(void*) * 2);
        PutNumber(out, p, reinterpret_cast<uintptr_t>(va_arg(args, void*)), false, 16, true, "");
        break;
      }
      case 'c':
      case 'C': {
        unsigned c = static_cast<unsigned>(va_arg(args, int));
        // %c is the format's own width unless a prefix says otherwise.
        bool charWide = size == 'l' || (size != 'h' && ((*f == 'c') == wide));
        c = charWide ? (c & 0xFFFF) : (c & 0xFF);
        if (!wide) c &= 0xFF;
        PutPadded(out, spec, 1, [&] { out.put(c); });
        break;
      }
      case 's':
      case 'S': {
        // Without a prefix 's' has the format's own width and 'S' the other one; 'h' and 'l'
        // override both. The choice must match the argument, since it sets the unit size used to
        // read the text.
        bool strWide = size == 'l' || (size != 'h' && ((*f == 's') == wide));
        if (strWide)
          PutString(out, spec, va_arg(args, const WCHAR*));
        else
          PutString(out, spec, va_arg(args, const char*));
        break;
      }
      case '%':
        out.put('%');
        break;
      default:
        // Not a format: copy it as written (a lone '%' at the end included).
        for (const Ch* p = start; p <= f && *p; ++p) out.put(static_cast<unsigned>(*p));
        // At the end of the format f already stands on the terminator; stepping back lets the
        // loop's ++f land on it again instead of running past.
        if (!*f) --f;
        break;
    }
  }
  // put keeps n at 1023 or less, so this write stays within the 1024 units a caller's buffer must
  // allow for.
  buf[out.n] = 0;
  return static_cast<int>(out.n);
}

}  // namespace

int wvsprintfW(WCHAR* buf, const WCHAR* fmt, va_list args) { return Format(buf, fmt, args); }

int wsprintfW(WCHAR* buf, const WCHAR* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = Format(buf, fmt, args);
  va_end(args);
  return n;
}

int wsprintfA(char* buf, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = Format(buf, fmt, args);
  va_end(args);
  return n;
}
