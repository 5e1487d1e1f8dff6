// The framework's result codes. Success is 1; every failure has the top bit set, so callers test
// for a negative value when the code is read as a signed 32-bit integer.
#pragma once

#include <cstdint>

using TSL_RESULT = uint32_t;

constexpr TSL_RESULT TSL_OK = 1;
constexpr TSL_RESULT TSL_E_PENDING = 0x80000001u;      // pending, busy or would block
constexpr TSL_RESULT TSL_E_BADARG = 0x80000002u;       // bad argument
constexpr TSL_RESULT TSL_E_CREATE = 0x80000004u;       // could not create
constexpr TSL_RESULT TSL_E_KEY = 0x80000005u;          // hash key already present or absent
constexpr TSL_RESULT TSL_E_NOTFOUND = 0x80000006u;     // not found
constexpr TSL_RESULT TSL_E_NOTWRITABLE = 0x80000008u;  // not writable or directory not made
constexpr TSL_RESULT TSL_E_NOTREADY = 0x80000009u;     // name lookup not ready
constexpr TSL_RESULT TSL_E_IO = 0x8000000Bu;           // input/output error, bad state or closed
constexpr TSL_RESULT TSL_E_INCOMPLETE = 0x8000000Cu;   // write or flush incomplete

constexpr bool tslFailed(TSL_RESULT r) { return (r & 0x80000000u) != 0; }
