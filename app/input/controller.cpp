// Controllers, the history recorder and the replay sections.
#include "app/input/controller.h"

#include <cstdlib>
#include <cstring>

#include "app/script/file.h"
#include "base/lerr.h"
#include "framework/tsl_core.h"

namespace {

uint32_t EntrySize(uint32_t kind) { return kind == kHistoryAnalog ? sizeof(ControllerHistoryEntry) : sizeof(uint64_t); }

void FreeChunk(void*, void* chunk) { std::free(chunk); }

uint64_t BitsOf(const Controller& c) {
  uint64_t bits = 0;
  for (uint32_t i = 0; i < Controller::kButtons; ++i) {
    if (c.event[i]) bits |= uint64_t{1} << i;
    if (c.status[i]) bits |= uint64_t{1} << (16 + i);
    if (c.intr[i]) bits |= uint64_t{1} << (32 + i);
  }
  return bits;
}

// Writes the entries of one chunk. Values go out as their 32 bits, never through arithmetic, so a
// replay gives back -0.0, denormals and NaN payloads exactly.
void WriteEntries(File& file, uint32_t kind, const uint8_t* chunk, uint32_t n) {
  const uint32_t size = EntrySize(kind);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e = chunk + static_cast<size_t>(i) * size;
    uint64_t bits;
    std::memcpy(&bits, e, sizeof bits);
    file.writeU64(bits);
    if (kind == kHistoryAnalog) {
      for (uint32_t j = 0; j < Controller::kButtons; ++j) {
        float v;
        std::memcpy(&v, e + 8 + 4 * j, sizeof v);
        file.writeF32(v);
      }
    }
  }
}

[[noreturn]] void FileFailed(const char* operation) {
  tslReport(TSL_REPORT_ERROR, u"Error: [%s] ファイル操作でエラーが発生しました。", operation);
  lerrThrow();
}

}  // namespace

// ---- Controller ---------------------------------------------------------------------------------

Controller::Controller(uint32_t historyKind) {
  if (historyKind != kHistoryDigital && historyKind != kHistoryAnalog) return;
  history = tslCheckAlloc(static_cast<ControllerHistory*>(std::calloc(1, sizeof(ControllerHistory))));
  history->kind = historyKind;
  tslListInit(&history->chunks, ControllerHistory::kChunkEntries * EntrySize(historyKind), FreeChunk, nullptr);
  history->current = nullptr;
  history->currentCount = 0;
}

Controller::~Controller() { Controller::release(); }

void Controller::release() {
  if (!history) return;
  tslListClear(&history->chunks);
  std::free(history->current);
  std::free(history);
  history = nullptr;
}

void Controller::recordHistory() {
  ControllerHistory* h = history;
  if (!h) return;
  const uint32_t size = EntrySize(h->kind);
  if (h->current && h->currentCount == ControllerHistory::kChunkEntries) {
    tslListAppend(&h->chunks, h->current);
    h->current = nullptr;
    h->currentCount = 0;
  }
  if (!h->current) {
    const size_t bytes = ControllerHistory::kChunkEntries * size + sizeof(TSL_LINK);
    h->current = tslCheckAlloc(static_cast<uint8_t*>(std::malloc(bytes)));
  }
  uint8_t* e = h->current + static_cast<size_t>(h->currentCount) * size;
  ++h->currentCount;
  const uint64_t bits = BitsOf(*this);
  std::memcpy(e, &bits, sizeof bits);
  if (h->kind == kHistoryAnalog) std::memcpy(e + 8, value, sizeof value);
}

void Controller::saveHistory(File& file) {
  const ControllerHistory* h = history;
  if (!h) {
    file.writeU32(kHistoryDigital);
    file.writeU32(0);
    return;
  }
  file.writeU32(h->kind);
  file.writeU32(ControllerHistory::kChunkEntries * h->chunks.count + (h->current ? h->currentCount : 0));
  for (TSL_LINK* l = h->chunks.head.next; l != &h->chunks.head; l = l->next)
    WriteEntries(file, h->kind, static_cast<const uint8_t*>(tslListNode(&h->chunks, l)),
                 ControllerHistory::kChunkEntries);
  if (h->current) WriteEntries(file, h->kind, h->current, h->currentCount);
}

// ---- ControllerReplay ---------------------------------------------------------------------------

ControllerReplay::ControllerReplay(File& file) : Controller(kHistoryNone) {
  replay = tslCheckAlloc(static_cast<ControllerReplayData*>(std::calloc(1, sizeof(ControllerReplayData))));
  try {
    // Both words come first: a cut count fails before the kind is looked at.
    const uint32_t kind = file.readU32();
    const uint32_t count = file.readU32();
    if (kind != kHistoryDigital && kind != kHistoryAnalog) {
      tslReport(TSL_REPORT_ERROR, u"Error: [%s] 不明なリプレイ種別です(%u)", "ControllerReplay::ControllerReplay", kind);
      lerrThrow();
    }
    // The count must fit in what is left before anything is allocated or read; otherwise the
    // report is that of the first field the reads would miss.
    const uint64_t size = EntrySize(kind);
    const uint64_t left = file.bytesLeft();
    if (uint64_t{count} * size > left) {
      if (kind == kHistoryDigital || left % size < 8) FileFailed("File::readU64");
      FileFailed("File::readF32");
    }
    replay->kind = kind;
    if (count > 0) {
      replay->entries = tslCheckAlloc(std::malloc(static_cast<size_t>(uint64_t{count} * size)));
      if (kind == kHistoryDigital) {
        uint64_t* e = static_cast<uint64_t*>(replay->entries);
        for (uint32_t i = 0; i < count; ++i) e[i] = file.readU64();
      } else {
        ControllerHistoryEntry* e = static_cast<ControllerHistoryEntry*>(replay->entries);
        for (uint32_t i = 0; i < count; ++i) {
          e[i].bits = file.readU64();
          for (float& v : e[i].values) v = file.readF32();
        }
      }
    }
    replay->count = count;
  } catch (...) {
    ControllerReplay::release();
    throw;
  }
}

void ControllerReplay::release() {
  if (replay) {
    std::free(replay->entries);
    std::free(replay);
    replay = nullptr;
  }
  Controller::release();
}

void ControllerReplay::refresh() {
  ControllerReplayData* r = replay;
  if (!r || r->next >= r->count) {
    tslReport(TSL_REPORT_ERROR, u"Error: [%s] リプレイ異常", "ControllerReplay::refresh");
    lerrThrow();
  }
  const uint32_t at = r->next++;
  uint64_t bits;
  if (r->kind == kHistoryDigital) {
    bits = static_cast<const uint64_t*>(r->entries)[at];
  } else {
    const ControllerHistoryEntry& e = static_cast<const ControllerHistoryEntry*>(r->entries)[at];
    bits = e.bits;
    std::memcpy(value, e.values, sizeof value);
  }
  for (uint32_t i = 0; i < kButtons; ++i) {
    event[i] = (bits >> i) & 1;
    status[i] = (bits >> (16 + i)) & 1;
    intr[i] = (bits >> (32 + i)) & 1;
  }
}

// ---- ControllerInput ----------------------------------------------------------------------------

void ControllerInput::refresh() {
  TSL_MSW_BUTTONBANK* bank = engine ? *engine : nullptr;
  if (!bank) {
    std::memset(event, 0, sizeof event);
    std::memset(status, 0, sizeof status);
    std::memset(intr, 0, sizeof intr);
    std::memset(value, 0, sizeof value);
  } else {
    tslMswButtonBankUpdate(bank);
    const uint32_t n = bank->count < kButtons ? bank->count : kButtons;
    const TSL_MSW_INPUTDEVICE& src = bank->source;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t s = bank->status[i];
      event[i] = (s & TSL_MSW_BUTTON_PRESSED) ? 1 : 0;
      status[i] = (s & TSL_MSW_BUTTON_HELD) ? 1 : 0;
      const uint32_t intrBit = src.isAnalog(src.context, i) ? TSL_MSW_BUTTON_FLICK : TSL_MSW_BUTTON_DOUBLETAP;
      intr[i] = (s & intrBit) ? 1 : 0;
      value[i] = bank->values[i];
    }
  }
  recordHistory();
}
