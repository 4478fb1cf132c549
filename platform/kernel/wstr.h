// 16-bit text helpers. WCHAR is a UTF-16 code unit on every host, so the C
// library's wchar_t functions (32-bit on Linux) cannot be used on it; these
// overloads keep the familiar names for WCHAR strings.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/types.h"

// Length in code units, without the terminator.
size_t wcslen(const WCHAR* s);
// Copies including the terminator; returns dst.
WCHAR* wcscpy(WCHAR* dst, const WCHAR* src);
// Copies at most n units and pads with zeros up to n (no terminator when src
// is n units or longer), as the C function does.
WCHAR* wcsncpy(WCHAR* dst, const WCHAR* src, size_t n);
WCHAR* wcscat(WCHAR* dst, const WCHAR* src);
// Compare by code unit value: <0, 0 or >0.
int wcscmp(const WCHAR* a, const WCHAR* b);
int wcsncmp(const WCHAR* a, const WCHAR* b, size_t n);
// Case-insensitive comparisons. Case folding covers ASCII, Latin-1 and
// Latin Extended-A, the letters file names on the device use; Windows folds
// every script.
int _wcsicmp(const WCHAR* a, const WCHAR* b);
int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t n);
// First occurrence of needle / of c, or nullptr (c 0 finds the terminator).
const WCHAR* wcsstr(const WCHAR* hay, const WCHAR* needle);
WCHAR* wcsstr(WCHAR* hay, const WCHAR* needle);
const WCHAR* wcschr(const WCHAR* s, WCHAR c);
WCHAR* wcschr(WCHAR* s, WCHAR c);
// Last occurrence of c, or nullptr.
const WCHAR* wcsrchr(const WCHAR* s, WCHAR c);
WCHAR* wcsrchr(WCHAR* s, WCHAR c);
// Decimal value of leading blanks, an optional sign and digits (0 when none).
long _wtol(const WCHAR* s);
int _wtoi(const WCHAR* s);

// Lower case of one code unit, with the folding of _wcsicmp.
WCHAR WcharToLower(WCHAR c);

// UTF-8 <-> UTF-16 for the layer's host calls. Bytes that are not valid
// UTF-8 become the units 0xDC80..0xDCFF and convert back to the same bytes,
// so any host file name survives the round trip; other lone surrogates
// become U+FFFD.
std::string Utf16ToUtf8(const WCHAR* s);
std::string Utf16ToUtf8(std::u16string_view s);
std::u16string Utf8ToUtf16(std::string_view s);
// One code point appended in UTF-8 / UTF-16; a surrogate code point (only
// 0..0x10FFFF is valid) is written as its three-byte form / its own unit.
void AppendUtf8(std::string& out, uint32_t codePoint);
void AppendUtf16(std::u16string& out, uint32_t codePoint);

// Formatted output as the Windows functions: %d %i %u %x %X %c %C %s %S %p
// %%, the flags '-' '0' '#', width and precision ("%.2u" gives at least two
// digits; for strings the most characters), the 'h' and 'l' size prefixes
// ('l' means 32 bits here, as on Windows; %ls/%hs pick the wide/8-bit
// string). In wsprintfW %s is a WCHAR string and %S an 8-bit one, in
// wsprintfA the other way round; 8-bit text is widened byte by byte and
// wide text narrowed to the low byte of each unit, the programs' own
// convention. %p prints the pointer in upper-case hex at full pointer width
// (16 digits on a 64-bit host, 8 on the device). A null string prints
// "(null)". Output stops at 1023 units plus the terminator, as on Windows;
// the result is the number of units written, without the terminator.
int wsprintfW(WCHAR* buf, const WCHAR* fmt, ...);
int wvsprintfW(WCHAR* buf, const WCHAR* fmt, va_list args);
int wsprintfA(char* buf, const char* fmt, ...);
