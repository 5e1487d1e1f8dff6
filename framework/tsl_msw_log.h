// The machine layer's report sink: every report becomes a prefixed line of the log file (UTF-8
// with a byte order mark, CR LF), filtered by the log level; errors and warnings also show a
// message box, which blocks until it is closed.
#pragma once

#include <cstdint>

#include "framework/tsl_file.h"

extern int32_t tslMswLogLevel;     // highest kind written to the log file; 2 at load
extern TSL_FILE* tslMswLogFile;    // the open log file, or null
extern bool tslMswLogFlushEach;    // flush after every line
extern void* tslMswMessageOwner;   // owner window of the message boxes, or null

void tslMswLogSink(int kind, const char16_t* text);
TSL_RESULT _tslMswLogFlush();

// The message box behind kinds 0 and 1: (owner, text, caption). The window layer installs the
// real one; until then a box is written to the standard error stream and closes at once, as a
// machine without a display shows it. Null restores that.
using TSL_MSW_MESSAGEBOX = void (*)(void* owner, const char16_t* text, const char16_t* caption);
void tslMswSetMessageBox(TSL_MSW_MESSAGEBOX show);

// The log prefix of a kind ("[Err] " ...), empty for kinds outside 0 to 4.
const char16_t* _tslMswLogPrefix(int kind);

// Shows a box through the installed message box (owner may be null).
void _tslMswMessageBox(void* owner, const char16_t* text, const char16_t* caption);
