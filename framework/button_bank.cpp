// Virtual buttons made from an input source.
#include "framework/button_bank.h"

#include <cstdlib>

#include "framework/tsl_core.h"

namespace {

constexpr uint32_t kNever = 0xFFFFFFFFu;

}  // namespace

TSL_MSW_BUTTONBANK* tslMswButtonBankCreate(const TSL_MSW_INPUTDEVICE* source, uint32_t doubleTapWindow,
                                           uint32_t flickWindow) {
  if (!source || !source->poll || !source->count || !source->isAnalog || !source->value) return nullptr;
  auto* bank = tslCheckAlloc(static_cast<TSL_MSW_BUTTONBANK*>(std::calloc(1, sizeof(TSL_MSW_BUTTONBANK))));
  if (!bank) return nullptr;  // only when the report handler returned
  bank->source = *source;
  bank->doubleTapWindow = doubleTapWindow;
  bank->flickWindow = flickWindow;
  bank->count = source->count(source->context);
  // At least one element each, so that a source without buttons still gets real arrays.
  const size_t n = bank->count > 0 ? bank->count : 1;
  bank->values = tslCheckAlloc(static_cast<float*>(std::calloc(n, sizeof(float))));
  bank->status = tslCheckAlloc(static_cast<uint32_t*>(std::calloc(n, sizeof(uint32_t))));
  bank->tapCounters = tslCheckAlloc(static_cast<uint32_t*>(std::calloc(n, sizeof(uint32_t))));
  bank->flickCounters = tslCheckAlloc(static_cast<uint32_t*>(std::calloc(n, sizeof(uint32_t))));
  if (!bank->values || !bank->status || !bank->tapCounters || !bank->flickCounters) {
    tslMswButtonBankDestroy(bank);
    return nullptr;
  }
  return bank;
}

void tslMswButtonBankUpdate(TSL_MSW_BUTTONBANK* bank) {
  if (!bank) return;
  const TSL_MSW_INPUTDEVICE& src = bank->source;
  src.poll(src.context);
  for (uint32_t i = 0; i < bank->count; ++i) {
    const float value = src.value(src.context, i);
    bank->values[i] = value;
    uint32_t status = bank->status[i] & TSL_MSW_BUTTON_HELD;
    if (status & TSL_MSW_BUTTON_HELD) {
      if (value < 0.4f) status = TSL_MSW_BUTTON_RELEASED;
    } else if (value >= 0.5f) {
      status = TSL_MSW_BUTTON_PRESSED | TSL_MSW_BUTTON_HELD;
    }

    if (bank->doubleTapWindow > 0) {
      uint32_t& tap = bank->tapCounters[i];
      if (status & TSL_MSW_BUTTON_PRESSED) {
        if (tap <= bank->doubleTapWindow) status |= TSL_MSW_BUTTON_DOUBLETAP;
        tap = 0;
      } else if (tap != kNever) {
        ++tap;
      }
    }

    if (bank->flickWindow > 0) {
      uint32_t& flick = bank->flickCounters[i];
      if (value < 0.01f) {
        flick = 0;
      } else if (value >= 0.99f) {
        // One movement gives one flick, until the button rests again.
        if (flick < bank->flickWindow) {
          status |= TSL_MSW_BUTTON_FLICK;
          flick = kNever;
        }
      } else if (flick != kNever) {
        ++flick;
      }
    }
    bank->status[i] = status;
  }
}

void tslMswButtonBankDestroy(TSL_MSW_BUTTONBANK* bank) {
  if (!bank) return;
  std::free(bank->values);
  std::free(bank->status);
  std::free(bank->tapCounters);
  std::free(bank->flickCounters);
  std::free(bank);
}
