// Trees of records in handles, lists and buffers: the last release frees everything below once,
// records owned by a list take themselves out of another owner's list when they die, and a
// record's own release empties it before its members are destroyed.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/dlist.h"
#include "base/dstring.h"
#include "base/rcptr.h"

namespace {

using zutl::DBuffer;
using zutl::DList;
using zutl::DPlainArray;
using zutl::DString;
using zutl::rcptr;

std::map<std::string, int> gDestroyed;

struct Bone {
  rcptr<Bone> parent;
  ~Bone() { ++gDestroyed["bone"]; }
};

struct Mesh {
  DPlainArray<float> positions, normals, uvs, indices;
  ~Mesh() { ++gDestroyed["mesh"]; }
};

struct Part {
  DString name, file;
  DPlainArray<uint16_t> weights;
  rcptr<Mesh> mesh;
  rcptr<Bone[]> bones;
  ~Part() { ++gDestroyed["part"]; }
};

struct PartInfo {
  rcptr<Part> part;
  rcptr<Bone> bone;
  ~PartInfo() { ++gDestroyed["info"]; }
};

struct Model;
struct PartGroup {
  rcptr<Model> model;  // the model that owns this group: held without a count, as the group is inside it
  DString name;
  DList<PartInfo> parts;
  ~PartGroup() { ++gDestroyed["group"]; }
};

struct Model : zutl::DObject {
  DString name;
  DList<Part> parts;
  DList<PartGroup> groups;
  DBuffer<int, 32> scratch;
  bool released = false;
  // The record's own release empties every owned member first.
  void Release() {
    groups._Free();
    parts._Free();
    scratch.Release();
    released = true;
  }
  ~Model() override {
    Release();
    ++gDestroyed["model"];
  }
};

TEST(Records, LastReleaseFreesTheTreeOnce) {
  gDestroyed.clear();
  {
    rcptr<Model> model;
    model.Create();
    model->scratch.Reserve(100);
    rcptr<PartGroup> group;
    group.Create();
    group->model = rcptr<Model>::Borrow(model.Get());
    for (int i = 0; i < 3; ++i) {
      rcptr<Part> part;
      part.Create();
      part->name.Assign("part");
      part->weights.Create(16);
      part->mesh.Create();
      part->mesh->positions.Create(30);
      rcptr<Bone> root;
      root.Create();
      part->bones.CreateArray(4);
      for (int b = 0; b < 4; ++b) part->bones[b].parent = root;
      model->parts.Add(part);
      rcptr<PartInfo> info;
      info.Create();
      info->part = part;  // shared with the model's own list
      info->bone = rcptr<Bone>::CopyOffset(part->bones, sizeof(Bone) * 2);
      group->parts.Add(info);
    }
    model->groups.Add(group);
    EXPECT_TRUE(gDestroyed.empty());
  }
  EXPECT_EQ(gDestroyed["model"], 1);
  EXPECT_EQ(gDestroyed["group"], 1);
  EXPECT_EQ(gDestroyed["info"], 3);
  EXPECT_EQ(gDestroyed["part"], 3);
  EXPECT_EQ(gDestroyed["mesh"], 3);
  EXPECT_EQ(gDestroyed["bone"], 15);
}

// A device keeps non-owning handles to its buffers; a buffer that dies takes itself out.
struct Device;
struct VBuffer {
  Device* device = nullptr;
  ~VBuffer();
};
struct Device {
  DList<VBuffer> buffers;
  void Forget(VBuffer* record) {
    for (auto it = buffers.Begin(); !(it == buffers.End()); it = DList<VBuffer>::Next(it)) {
      if (DList<VBuffer>::GetItem(it).Get() == record) {
        buffers.Erase(it);
        return;
      }
    }
  }
};
VBuffer::~VBuffer() {
  if (device != nullptr) device->Forget(this);
  device = nullptr;
}

TEST(Records, DeviceListsDoNotKeepTheirRecordsAlive) {
  Device device;
  rcptr<VBuffer> a, b;
  a.Create();
  b.Create();
  a->device = b->device = &device;
  device.buffers.Add(rcptr<VBuffer>::Borrow(a.Get()));
  device.buffers.Add(rcptr<VBuffer>::Borrow(b.Get()));
  EXPECT_EQ(device.buffers.Count(), 2u);
  a.Reset();
  EXPECT_EQ(device.buffers.Count(), 1u);
  EXPECT_EQ(device.buffers.Front().Get(), b.Get());
  // The device lets go first: the record outlives it without contacting it.
  b->device = nullptr;
  device.buffers.Clear();
  b.Reset();
  EXPECT_EQ(device.buffers.Count(), 0u);
}

}  // namespace
