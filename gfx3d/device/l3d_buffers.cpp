// Vertex and index buffers, vertex shaders, and the destruction of every device record.
#include <cstring>

#include "base/lerr.h"
#include "base/lfm.h"
#include "gfx3d/device/l3d_device.h"
#include "gfx3d/device/l3d_trace.h"

using namespace d3d9;

namespace {

// Erases the first node of the list whose element is the record.
template <class T>
void EraseRecord(zutl::DList<T>& list, const void* record) {
  if (!list.HasSentinel()) return;
  for (auto it = list.Begin(); it != list.End(); it = zutl::DList<T>::Next(it)) {
    if (it->element == record) {
      list.Erase(it);
      return;
    }
  }
}

uint32_t BufferUsage(const L3DDevice& d) {
  return kUsageWriteOnly | ((d.caps & L3D_DEVCAPS_VSHADER) ? 0u : kUsageSoftwareProcessing);
}

}  // namespace

// ---- Records ------------------------------------------------------------------------------------

L3DTexture::~L3DTexture() {
  if (texture) {
    L3D_TRACE("Texture::Release");
    texture->Release();
    texture = nullptr;
  }
  if (device) {
    device->ReleaseTexture(this);
    device = nullptr;
  }
}

L3DVBuffer::~L3DVBuffer() {
  if (buffer) {
    L3D_TRACE("VertexBuffer::Release");
    buffer->Release();
    buffer = nullptr;
  }
  if (device) {
    device->ReleaseVBuffer(this);
    device = nullptr;
  }
}

L3DIBuffer::~L3DIBuffer() {
  if (buffer) {
    L3D_TRACE("IndexBuffer::Release");
    buffer->Release();
    buffer = nullptr;
  }
  if (device) {
    device->ReleaseIBuffer(this);
    device = nullptr;
  }
}

L3DVShader::~L3DVShader() {
  if (shader) {
    L3D_TRACE("VertexShader::Release");
    shader->Release();
    shader = nullptr;
  }
  if (device) {
    device->ReleaseVShader(this);
    device = nullptr;
  }
}

L3DPShader::~L3DPShader() {
  if (shader) {
    L3D_TRACE("PixelShader::Release");
    shader->Release();
    shader = nullptr;
  }
  if (device) {
    device->ReleasePShader(this);
    device = nullptr;
  }
}

void L3DVBuffer::_Reset() {
  if (kind != 1) return;
  if (buffer) {
    L3D_TRACE("VertexBuffer::Release");
    buffer->Release();
    buffer = nullptr;
  }
  if (device == nullptr || device->device == nullptr)
    lerrFatal("[L3DVBuffer::_Reset] ビデオメモリが不足しています");
  const uint32_t usage = kUsageDynamic | kUsageWriteOnly |
                         ((device->caps & L3D_DEVCAPS_VSHADER) ? 0u : kUsageSoftwareProcessing);
  L3D_TRACE("CreateVertexBuffer(%u, 0x%X, 0x%X, DEFAULT)", size, usage, fvf);
  if (Failed(device->device->CreateVertexBuffer(size, usage, fvf, kPoolDefault, &buffer, nullptr))) {
    buffer = nullptr;
    lerrFatal("[L3DVBuffer::_Reset] ビデオメモリが不足しています");
  }
  recreated = 1;
}

void L3DVBuffer::Update(const void* data, uint32_t n) {
  if (device) device->_FillBuffer(this, data, n);
}

// ---- Lists ----------------------------------------------------------------------------------------

void L3DDevice::ReleaseVBuffer(L3DVBuffer* record) { EraseRecord(vbuffers, record); }
void L3DDevice::ReleaseIBuffer(L3DIBuffer* record) { EraseRecord(ibuffers, record); }
void L3DDevice::ReleaseVShader(L3DVShader* record) { EraseRecord(vshaders, record); }
void L3DDevice::ReleasePShader(L3DPShader* record) { EraseRecord(pshaders, record); }

void L3DDevice::ReleaseTexture(L3DTexture* record) {
  if (!textures.HasSentinel()) return;
  using List = zutl::DList<zutl::rcptr_holder>;
  for (auto it = textures.Begin(); it != textures.End(); it = List::Next(it)) {
    if (static_cast<zutl::rcptr_holder*>(it->element)->pointer == record) {
      textures.Erase(it);
      return;
    }
  }
}

void L3DDevice::_AddTexture(const zutl::rcptr<L3DTexture>& record) {
  zutl::rcptr<zutl::rcptr_holder> item;
  item.Create();
  item->cell = record.Cell();
  item->pointer = record.Get();
  textures.Add(item);
}

void L3DDevice::_AddPShader(const zutl::rcptr<L3DPShader>& record) {
  pshaders.Add(zutl::rcptr<L3DPShader>::Borrow(record.Get()));
}

// ---- Buffers --------------------------------------------------------------------------------------

void L3DDevice::_CreateVBuffer(zutl::rcptr<L3DVBuffer>& out, uint32_t size) {
  out.Reset();
  VertexBuffer* vb = nullptr;
  const uint32_t usage = BufferUsage(*this);
  L3D_TRACE("CreateVertexBuffer(%u, 0x%X, 0x%X, MANAGED)", size, usage, L3D_RENDERER_FVF);
  if (device == nullptr || Failed(device->CreateVertexBuffer(size, usage, L3D_RENDERER_FVF, kPoolManaged, &vb, nullptr)))
    lerrFatal("[L3DDevice::_CreateVBuffer] ビデオメモリが不足しています");
  out.Create();
  out->device = this;
  out->buffer = vb;
  out->size = size;
  out->fvf = L3D_RENDERER_FVF;
  vbuffers.Add(zutl::rcptr<L3DVBuffer>::Borrow(out.Get()));
}

void L3DDevice::CreateVBuffer(zutl::rcptr<L3DVBuffer>& out, const void* data, uint32_t size) {
  _CreateVBuffer(out, size);
  L3D_TRACE("VertexBuffer::SetPriority(0)");
  out->buffer->SetPriority(0);
  _FillBuffer(out.Get(), data, size);
}

void L3DDevice::_CreateIBuffer(zutl::rcptr<L3DIBuffer>& out, uint32_t size) {
  out.Reset();
  IndexBuffer* ib = nullptr;
  const uint32_t usage = BufferUsage(*this);
  L3D_TRACE("CreateIndexBuffer(%u, 0x%X, INDEX16, MANAGED)", size, usage);
  if (device == nullptr || Failed(device->CreateIndexBuffer(size, usage, kFmtIndex16, kPoolManaged, &ib, nullptr)))
    lerrFatal("[L3DDevice::_CreateIBuffer] ビデオメモリが不足しています");
  out.Create();
  out->device = this;
  out->buffer = ib;
  out->size = size;
  ibuffers.Add(zutl::rcptr<L3DIBuffer>::Borrow(out.Get()));
}

void L3DDevice::CreateIBuffer(zutl::rcptr<L3DIBuffer>& out, const void* data, uint32_t size) {
  _CreateIBuffer(out, size);
  L3D_TRACE("IndexBuffer::SetPriority(0)");
  out->buffer->SetPriority(0);
  _FillBuffer(out.Get(), data, size);
}

void L3DDevice::_FillBuffer(L3DVBuffer* record, const void* data, uint32_t n) {
  if (record == nullptr || record->buffer == nullptr) return;
  void* p = nullptr;
  L3D_TRACE("VertexBuffer::Lock(0, 0, 0)");
  if (Failed(record->buffer->Lock(0, 0, &p, 0))) return;
  std::memcpy(p, data, n < record->size ? n : record->size);
  L3D_TRACE("VertexBuffer::Unlock");
  record->buffer->Unlock();
}

void L3DDevice::_FillBuffer(L3DIBuffer* record, const void* data, uint32_t n) {
  if (record == nullptr || record->buffer == nullptr) return;
  void* p = nullptr;
  L3D_TRACE("IndexBuffer::Lock(0, 0, 0)");
  if (Failed(record->buffer->Lock(0, 0, &p, 0))) return;
  std::memcpy(p, data, n < record->size ? n : record->size);
  L3D_TRACE("IndexBuffer::Unlock");
  record->buffer->Unlock();
}

// ---- Vertex shaders -------------------------------------------------------------------------------

void L3DDevice::CreateVShader(zutl::rcptr<L3DVShader>& out, zutl::DFile& file) {
  out.Reset();
  if (!file.Seek(0, zutl::DFile::kSeekBegin)) lerrFatal("ファイル \"%s\" の位置を設定できませんでした。", file.GetName());
  const int32_t size = file.GetSize();
  if (size < 0) lerrFatal("ファイル \"%s\" のサイズを取得できませんでした。", file.GetName());
  // The device takes the block's byte count: an empty entry or one that is not whole tokens is
  // refused here, and the stream is never read past its end.
  if (size == 0 || size % 4 != 0)
    lerrFatal("[L3DDevice::CreateVShader] 頂点シェーダを作成できませんでした(%s)", file.GetName());
  zutl::rcptr<uint32_t[]> block;
  block.CreateArray(static_cast<uint32_t>(size) / 4);
  lfmReadData(file, block.Get(), static_cast<uint32_t>(size));
  VertexShader* vs = nullptr;
  L3D_TRACE("CreateVertexShader(%d bytes)", size);
  if (device == nullptr || Failed(device->CreateVertexShader(block.Get(), static_cast<uint64_t>(size), &vs)))
    lerrFatal("[L3DDevice::CreateVShader] 頂点シェーダを作成できませんでした(%s)", file.GetName());
  out.Create();
  out->device = this;
  out->shader = vs;
  vshaders.Add(zutl::rcptr<L3DVShader>::Borrow(out.Get()));
}
