// The library's Direct3D object and its table of usable adapters.
//
// l3dInit takes over the object the framework made (or makes one) and keeps, in one process-wide
// counted table, the adapters whose hardware device passes a fixed capability filter, packed in
// ordinal order. The device and the format queries name an adapter by its index in this table.
#pragma once

#include <cstdint>

#include "base/rcptr.h"
#include "platform/d3d9/d3d9.h"

struct L3D_ADAPTER {
  d3d9::Caps caps;                      // of the hardware device; caps.adapterOrdinal is the ordinal
  d3d9::AdapterIdentifier identifier;  // read with flags 0
};

struct L3DAdapterTable {
  uint32_t count = 0;
  zutl::rcptr<L3D_ADAPTER[]> adapters;  // one slot per adapter Direct3D reports
};

// Adds a reference to d3d and keeps it, or creates the library's own object when d3d is null;
// then rebuilds the table. Fatal when no object can be had or no adapter passes.
void l3dInit(d3d9::Direct3D9* d3d);
// Drops the table and the library's reference to the object (the application's exit).
void l3dTerm();

// The library's object (null before l3dInit and after l3dTerm).
d3d9::Direct3D9* l3dGetDirect3D();
uint32_t l3dGetAdapterCount();
// Entry i, 0 <= i < count; null past the table.
const L3D_ADAPTER* l3dGetAdapter(uint32_t index);

// Copies an identifier string into out (size bytes with the terminator), reading no further than
// the string's array and cutting at max bytes without splitting a double-byte character.
void l3dCopyIdentifierText(char* out, uint32_t size, const char* text, uint32_t arraySize, uint32_t max);
