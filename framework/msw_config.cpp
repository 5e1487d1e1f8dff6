// The configuration dialog's run and the main dialog's handlers: tabs, start, cancel and close,
// and the start-up steps that make the 3D object and set the dialog up.
#include "framework/msw_config.h"

#include "framework/msw_input.h"
#include "framework/tsl_core.h"
#include "framework/tsl_msw_log.h"
#include "framework/tsl_startup.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_vs_glsl.h"
#include "platform/sys/profile.h"

namespace {

TSL_MSW_CONFIGVIEW* g_view = nullptr;

void HidePages(TSL_MSW_CONFIGSTATE* st) {
  auto& c = st->controls;
  c[TSL_MSW_CTL_INFO_EDIT].visible = false;
  if (st->info->video)
    for (uint32_t id = TSL_MSW_CTL_VIDEO_ADAPTER_LABEL; id <= TSL_MSW_CTL_VIDEO_COMPATIBLE; ++id) c[id].visible = false;
  if (st->info->input)
    for (uint32_t id = TSL_MSW_CTL_KEY_LABEL; id < TSL_MSW_CTL_COUNT; ++id) c[id].visible = false;
}

}  // namespace

TSL_MSW_CONFIGSTATE::~TSL_MSW_CONFIGSTATE() { _inputReleaseDevices(this); }

void tslMswConfigSetView(TSL_MSW_CONFIGVIEW* view) { g_view = view; }
TSL_MSW_CONFIGVIEW* tslMswConfigGetView() { return g_view; }

void _tslMswConfigMessage(const char16_t* text, const char16_t* caption) { _tslMswMessageBox(nullptr, text, caption); }

void _tslMswConfigCreate(TSL_MSW_CONFIGSTATE* st, const TSL_MSW_CONFIGINFO* info, bool show) {
  st->info = info;
  st->show = show;
  st->result = TSL_E_IO;
  st->iniPath = _tslMswConfigGetIniPath();
  auto& c = st->controls;
  // Tabs: information always, then video and controller when their records are given.
  st->tabPages.clear();
  st->pageTab[TSL_MSW_PAGE_INFO] = 0;
  st->tabPages.push_back(TSL_MSW_PAGE_INFO);
  c[TSL_MSW_CTL_TAB].items.push_back(TSL_MSW_CONFIGITEM{u"情報", TSL_MSW_PAGE_INFO});
  if (info->video) {
    st->pageTab[TSL_MSW_PAGE_VIDEO] = static_cast<int>(st->tabPages.size());
    st->tabPages.push_back(TSL_MSW_PAGE_VIDEO);
    c[TSL_MSW_CTL_TAB].items.push_back(TSL_MSW_CONFIGITEM{u"ビデオ", TSL_MSW_PAGE_VIDEO});
  }
  if (info->input) {
    st->pageTab[TSL_MSW_PAGE_INPUT] = static_cast<int>(st->tabPages.size());
    st->tabPages.push_back(TSL_MSW_PAGE_INPUT);
    c[TSL_MSW_CTL_TAB].items.push_back(TSL_MSW_CONFIGITEM{u"コントローラ", TSL_MSW_PAGE_INPUT});
  }
  c[TSL_MSW_CTL_TAB].visible = true;
  c[TSL_MSW_CTL_TAB].selected = 0;
  c[TSL_MSW_CTL_START].text = u"ゲーム開始";
  c[TSL_MSW_CTL_CANCEL].text = u"キャンセル";
  c[TSL_MSW_CTL_START].visible = c[TSL_MSW_CTL_CANCEL].visible = true;
  _videoCreatePage(st);
  _inputCreatePage(st);
  if (sys::GetPrivateProfileInt(u"Config", u"default", 0, st->iniPath) != 0) {
    _videoLoadSetting(st->iniPath, info);
    _inputLoadSetting(st);
  } else {
    _videoSetDefault(info);
    _inputSetDefault(info);
  }
}

void _tslMswConfigSelectTab(TSL_MSW_CONFIGSTATE* st, int tab) {
  HidePages(st);
  if (tab < 0 || tab >= static_cast<int>(st->tabPages.size())) return;
  st->selectedTab = tab;
  st->controls[TSL_MSW_CTL_TAB].selected = tab;
  switch (st->tabPages[static_cast<size_t>(tab)]) {
    case TSL_MSW_PAGE_INFO:
      st->controls[TSL_MSW_CTL_INFO_EDIT].visible = true;
      tslMswSystemReport(st, nullptr);
      st->controls[TSL_MSW_CTL_INFO_EDIT].text = st->report;
      break;
    case TSL_MSW_PAGE_VIDEO: _videoShowPage(st); break;
    case TSL_MSW_PAGE_INPUT: _inputShowPage(st); break;
    default: break;
  }
}

void _tslMswConfigStart(TSL_MSW_CONFIGSTATE* st) {
  sys::WritePrivateProfileString(u"Config", u"default", u"1", st->iniPath);
  _videoSaveSetting(st->iniPath, st->info);
  _inputSaveSetting(st);
  // The report is longer than a formatted report may be, so it goes out as one text.
  tslMswSystemReport(st, u"Configuration Lists.\r\n");
  tslReportString(TSL_REPORT_INFORMATION, st->report);
  st->result = TSL_OK;
  _tslMswConfigClose(st);
}

void _tslMswConfigCommand(TSL_MSW_CONFIGSTATE* st, uint32_t code, uint32_t control) {
  if (st->closed) return;
  if (code == TSL_MSW_CMD_CLICKED && control == TSL_MSW_CTL_START) {
    _tslMswConfigStart(st);
    return;
  }
  if (code == TSL_MSW_CMD_CLICKED && control == TSL_MSW_CTL_CANCEL) {
    _tslMswConfigClose(st);
    return;
  }
  if (code == TSL_MSW_CMD_SELCHANGE && control == TSL_MSW_CTL_TAB) {
    _tslMswConfigSelectTab(st, st->controls[TSL_MSW_CTL_TAB].selected);
    return;
  }
  if (_videoOnCommand(st, code, control)) return;
  _inputOnCommand(st, code, control);
}

void _tslMswConfigClose(TSL_MSW_CONFIGSTATE* st) {
  if (st->closed) return;
  st->closed = true;
  _inputReleaseDevices(st);
}

TSL_RESULT tslMswConfigRun(const TSL_MSW_CONFIGINFO* info, bool show) {
  if (!info) return TSL_E_BADARG;
  auto st = std::make_unique<TSL_MSW_CONFIGSTATE>();
  TSL_MSW_CONFIGVIEW* view = show ? g_view : nullptr;
  st->view = g_view;
  if (show) {
    // Without a view there is no window to show.
    if (!view || !view->Create(st.get())) return TSL_E_CREATE;
  } else {
    // Nothing is shown; the devices still need a window handle to belong to.
    st->window = st.get();
  }
  _tslMswConfigCreate(st.get(), info, show);
  if (show) {
    _tslMswConfigSelectTab(st.get(), 0);
    view->Run(st.get());
    _tslMswConfigClose(st.get());
    view->Destroy(st.get());
  } else {
    // As if start had been pressed at once: the information page is set up, then start runs.
    _tslMswConfigSelectTab(st.get(), 0);
    _tslMswConfigStart(st.get());
  }
  return st->result;
}

// The dialog's window class and font measure belong to the view, and the memory figures of the
// report are read when it is built, so there is nothing to set up or free here.
void _tslMswConfigInit() {}
void _tslMswConfigTerm() {}

void tslMswConfigFillHooks(TSL_MSW_HOOKS* hooks) {
  hooks->loadDirectX = _tslMswConfigLoadDirectX;
  hooks->unloadDirectX = _tslMswConfigUnloadDirectX;
  hooks->configInit = _tslMswConfigInit;
  hooks->configTerm = _tslMswConfigTerm;
}

void _tslMswConfigLoadDirectX() {
  if (!tslMswDirect3D) tslMswDirect3D = d3d9::Direct3DCreate9(d3d9::kSdkVersion);
  // Vertex and pixel shaders given as bytecode are checked and translated from now on.
  d3d9::vs::InstallShaderTranslator();
  _tslMswLoadDirectInput();
}

void _tslMswConfigUnloadDirectX() {
  _tslMswUnloadDirectInput();
  if (auto* d = static_cast<d3d9::Direct3D9*>(tslMswDirect3D)) d->Release();
  tslMswDirect3D = nullptr;
}
