// Wide strings: bounded copy and compare, case folding of ASCII and full-width Latin letters, the
// tokenizer of command and option lines, the per-character UTF-8 conversions of text files, and
// the character classes they share. UTF-16 code units are taken one by one: no surrogate pairing.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies at most capacity - 1 characters and always terminates (capacity 0 writes nothing).
// Returns the position in the source after the last copied character.
const char16_t* tslStrCopy(const char16_t* src, uint32_t capacity, char16_t* dst);
// Appends into the space left behind the destination's text; nothing when it fills the capacity.
void tslStrAppend(char16_t* dst, uint32_t capacity, const char16_t* src);
size_t tslStrLen(const char16_t* s);
bool tslStrEqual(const char16_t* a, const char16_t* b);
// Equality of at most n characters after folding letters; n = 0xFFFFFFFF compares whole strings.
bool tslStrEqualNoCase(const char16_t* a, const char16_t* b, uint32_t n);
void tslStrToLower(char16_t* s);
char16_t tslCharToLower(char16_t c);
// Skips blank and invisible characters.
const char16_t* tslStrSkipBlank(const char16_t* s);
// Copies one token (dst may be null; capacity n counts the terminator) and returns the position of
// the character that ended it. Quotes (U+0022, U+201D) toggle a quoted state and are not copied;
// a backslash or U+FFE5 copies the next character as it is; zero, LF and CR always end the token;
// outside quotes blanks, invisible characters and, with stopAtEquals, U+003D and U+FF1D end it.
const char16_t* tslStrGetToken(const char16_t* s, char16_t* dst, uint32_t n, bool stopAtEquals);
// Skips one item (a key, or a key, an equals sign and a value) and the blanks after it.
const char16_t* tslStrSkipItem(const char16_t* s);

uint64_t tslByteSwap64(uint64_t v);
uint32_t tslByteSwap32(uint32_t v);
uint16_t tslByteSwap16(uint16_t v);

// One UTF-16 unit into at most 3 bytes; returns the bytes written (0 for the unit 0).
int _tslUtf8EncodeChar(char16_t u, uint8_t* out);
// One character from the first of avail bytes (bytes past avail count as zero). Returns the bytes
// consumed, or 0 when nothing decodes (a zero first byte or a missing continuation byte).
// A four-byte sequence gives U+003F; stray bytes 0x80-0xBF and 0xF8-0xFF give U+0080-U+00FF.
int _tslUtf8DecodeChar(const uint8_t* bytes, size_t avail, char16_t* out);

bool tslCharIsBlank(char16_t c);
bool tslCharIsInvisible(char16_t c);
bool tslCharIsDigit(char16_t c);
