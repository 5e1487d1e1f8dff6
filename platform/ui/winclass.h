// Window classes and registered window messages, by name.
//
// Classes registered here are only recorded: the window layer makes its own windows, and the
// classes that the base library's application object registers are never instantiated.
#pragma once

#include <cstdint>

namespace ui {

constexpr uint32_t kErrorClassAlreadyExists = 1410;

// Records the class; false with *error = kErrorClassAlreadyExists when the name is taken
// (compared without ASCII case, as the system does).
bool RegisterClassA(const char* name, uint32_t* error);
bool IsClassRegistered(const char* name);
// The same number for the same name for the life of the process, from 0xC000 up.
uint32_t RegisterWindowMessageA(const char* name);

}  // namespace ui
