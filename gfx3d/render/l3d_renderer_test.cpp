// Material bindings: which shader option a mesh gets and which textures it resolves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx3d/render/l3d_render_texts.h"
#include "gfx3d/render/l3d_renderer.h"
#include "gfx3d/testing/l3d_model_load.h"

using zutl::rcptr;

namespace {

std::vector<std::pair<std::string, uint32_t>> gCalls;
void Record(L3DTextureHandle& out, L3DObjectInstance*, const char* name, uint32_t flag) {
  gCalls.push_back({name, flag});
  out.Create();
}

L3D_TEXTREF Ref(const char* s) { return {s, uint32_t(std::strlen(s))}; }

template <class T>
rcptr<T> Option(uint32_t kind, const char* part, const char* mesh) {
  rcptr<T> o;
  o.Create();
  o->kind = kind;
  if (part != nullptr) o->name1 = Ref(part);
  if (mesh != nullptr) o->name2 = Ref(mesh);
  return o;
}

TEST(MaterialBinding, FirstMatchingOptionUnquotedWithoutCase) {
  zutl::DList<L3D_RENDERER_SHADEROPT> list;
  auto other = Option<L3D_RENDERER_SHADEROPT_NORMAL>(0, "Leg", nullptr);
  auto quoted = Option<L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT>(4, "\"ARM\"", "skin");
  quoted->texture1 = Ref("\"t1\"");
  quoted->texture2 = Ref("t2");
  auto any = Option<L3D_RENDERER_SHADEROPT_NORMAL>(0, nullptr, nullptr);
  list.Add(other);
  list.Add(quoted);
  list.Add(any);
  L3D_PARTDATA_MESH mesh;
  std::strcpy(mesh.name, "Skin");
  std::strcpy(mesh.texture, "base");
  gCalls.clear();
  L3D_ANIMINST_MAT m;
  ASSERT_TRUE(m.Create(list, nullptr, &Record, &mesh, "arm"));
  EXPECT_EQ(m.option.Get(), quoted.Get());
  std::vector<std::pair<std::string, uint32_t>> want = {{"base", 1}, {"t1", 0}, {"t2", 0}};
  EXPECT_EQ(gCalls, want);
  EXPECT_TRUE(m.texture0 && m.texture1 && m.texture2);
  // Nothing earlier matches: the option without filters.
  ASSERT_TRUE(m.Create(list, nullptr, nullptr, &mesh, "body"));
  EXPECT_EQ(m.option.Get(), any.Get());
  EXPECT_FALSE(m.texture0);
  // No match: false and the binding unchanged.
  zutl::DList<L3D_RENDERER_SHADEROPT> only;
  only.Add(other);
  EXPECT_FALSE(m.Create(only, nullptr, nullptr, &mesh, "body"));
  EXPECT_EQ(m.option.Get(), any.Get());
}

TEST(MaterialBinding, UnknownKindIsFatalAndDefault) {
  zutl::DList<L3D_RENDERER_SHADEROPT> list;
  list.Add(Option<L3D_RENDERER_SHADEROPT_NORMAL>(7, nullptr, nullptr));
  L3D_PARTDATA_MESH mesh;
  L3D_ANIMINST_MAT m;
  l3dsample::Fatals fatals;
  EXPECT_THROW(m.Create(list, nullptr, nullptr, &mesh, ""), LExceptGame);
  char want[200];
  std::snprintf(want, sizeof want, l3dtext::kTextUnknownShader, 7);
  EXPECT_EQ(fatals.Last(), want);
  L3DRenderer renderer;
  m.texture1.Create();
  m.SetDefault(&renderer);
  EXPECT_EQ(m.option.Get(), &renderer.defaultOption);
  EXPECT_EQ(m.option.References(), 0u);  // the renderer's option is not counted
  EXPECT_FALSE(m.texture1);
}

}  // namespace
