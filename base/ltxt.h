// The scanner of definition texts: lines of blank-separated tokens and name = value pairs.
//
// The functions walk a zero-terminated code page 932 text with a cursor that each call advances,
// one line at a time, and never look past the end of the current line (a zero byte, a carriage
// return or a line feed); only ltxtSkipLine moves over one. A double-byte character is one
// character; tab, space and the full-width space are blanks; double quotes group, a backslash makes
// the next character literal. Nothing here allocates or fails.
#pragma once

#include <cstdint>

// The character at the cursor as a code (lead x 256 + trail for a pair), moving past it; 0 at the
// end of a line, where the cursor stays.
uint32_t ltxtGetChar(const char*& cursor);
void ltxtSkipBlank(const char*& cursor);
// To the end of the line, then past every line end that follows.
void ltxtSkipLine(const char*& cursor);
// Copies the next token into buffer (always terminated; characters that do not fit are dropped but
// passed); returns where the token starts in the text.
const char* ltxtGetToken(const char*& cursor, char* buffer, uint32_t size);
// One name = value pair of the current line; every output may be null. *endOfLine is set when the
// line is used up; a call with it set returns nothing.
void ltxtParseNameValue(const char*& cursor, const char** nameStart, uint32_t* nameLength, const char** valueStart,
                        uint32_t* valueLength, bool* endOfLine);
// Copies source up to its end of line without its quotes and escapes.
void ltxtUnquote(char* destination, uint32_t size, const char* source);
// Copies at most 263 bytes of text (stopping at a zero byte) into destination (264 bytes) and
// unquotes them there.
void ltxtCopyUnquote(char* destination, const char* text, uint32_t length);
