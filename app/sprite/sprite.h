// The sprite layer: the 2D part of every screen drawn over the 3D picture. A SpriteManager owns
// images (a file's texture, or an empty alpha texture that text is drawn into), glyph fonts and
// renderers; a renderer is a canvas of a logical size with draw levels, holding rects: textured,
// coloured quads that show part of an image at a position, size and rotation. The manager draws
// every renderer once a frame in few user-pointer draws, batching quads while texture and blend
// stay the same.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/dmath.h"
#include "base/rcptr.h"
#include "gfx3d/device/l3d_device.h"
#include "gfx3d/model/l3d_model_records.h"

class SpriteManager;
class SpriteImage;
class SpriteFont;
class SpriteRenderer;
struct SpriteRect;
struct GlyphFont;

using SpriteTexture = zutl::rcptr<L3DTexture>;

// What the sprite layer takes from the System it draws through: the device, the video size and
// resource scale of the configuration, and the renderer's texture loading and unlit set-up.
struct SpriteSystem {
  L3DDevice* device = nullptr;
  uint32_t screenWidth = 640, screenHeight = 480;  // the configured video size
  uint32_t resourceScale = 1;                      // 2 with the small resource set
  // The texture of a pack file of the unnamed pack (name in code page 932), one mip level for 0.
  std::function<void(SpriteTexture& out, const char* name, uint8_t mip)> loadTexture;
  // An unnamed alpha-format texture without mip levels, its size fitted to the device.
  std::function<void(SpriteTexture& out, uint32_t width, uint32_t height)> createAlphaTexture;
  // The unlit shader and its constants for the three matrices (world, view, projection).
  std::function<void(const LMat& world, const LMat& view, const LMat& projection)> beginNoLightDraw;
  // The bits of level 0 of a one-level plain texture at its full size and their pitch in bytes;
  // null when it cannot be locked. The caller unlocks level 0.
  std::function<uint8_t*(L3DTexture* texture, int32_t* pitch)> lockTexture;
};

// Rect flags.
constexpr uint32_t SPRITE_RECT_ENABLE = 0x01;
constexpr uint32_t SPRITE_RECT_DRAW_MIRROR_X = 0x02;
constexpr uint32_t SPRITE_RECT_DRAW_MIRROR_Y = 0x04;
constexpr uint32_t SPRITE_RECT_MAP_MIRROR_X = 0x08;
constexpr uint32_t SPRITE_RECT_MAP_MIRROR_Y = 0x10;
constexpr uint32_t SPRITE_RECT_POS_STALE = 0x20;
constexpr uint32_t SPRITE_RECT_UV_STALE = 0x40;
constexpr uint32_t SPRITE_RECT_NEW = SPRITE_RECT_ENABLE | SPRITE_RECT_POS_STALE | SPRITE_RECT_UV_STALE;

constexpr uint32_t SPRITE_BATCH_VERTICES = 128;
constexpr uint32_t SPRITE_BATCH_INDICES = 256;
constexpr uint32_t SPRITE_POOL_BLOCK = 64;

class SpriteImage {
 public:
  uint32_t handle = 0;  // script handle slot, 0 none
  SpriteManager* manager = nullptr;  // null once destroyed
  SpriteTexture texture;             // may be empty
  uint32_t width = 1, height = 1;    // logical size: the divisor of texture coordinates
  uint8_t kind = 0;                  // 0 from a file, 1 dynamic (text is drawn into it)

  // Unlinks the image; rects that still show it keep it (texture and size) until the last goes.
  void destroy();
  // Fills the texture with white at zero alpha (32-bit: 0x00FFFFFF, A4R4G4B4: 0x0FFF).
  void clear();
  // Clears the image, lays the text out in it with the font and returns the size it takes.
  void drawText(GlyphFont* font, const char16_t* text, int32_t* width, int32_t* height);

  uint32_t rectRefs = 0;  // rects that show the image
};

class SpriteFont {
 public:
  uint32_t handle = 0;  // script handle slot, 0 none
  SpriteManager* manager = nullptr;
  GlyphFont* font = nullptr;  // owned
  void destroy();
};

struct SpriteLevel {
  SpriteRect* head = nullptr;
  SpriteRect* tail = nullptr;
  int32_t prev = -1, next = -1;  // the chain of levels that hold rects, ascending
};

struct SpriteRect {
  uint32_t handle = 0;  // script handle slot, 0 none
  SpriteRenderer* renderer = nullptr;  // null once destroyed
  SpriteImage* image = nullptr;        // counted in the image's rectRefs
  int32_t level = -1;                  // -1 while not placed
  SpriteRect* levelNext = nullptr;
  SpriteRect* levelPrev = nullptr;
  uint32_t flags = 0;
  L3D_RENDERER_VERTEX corners[4] = {};  // top-left, bottom-left, top-right, bottom-right
  int32_t pivotX = 0, pivotY = 0;
  int32_t drawX = 0, drawY = 0, drawWidth = 0, drawHeight = 0;
  float drawRotation = 0.0f;  // radians
  int32_t mapX = 0, mapY = 0, mapWidth = 0, mapHeight = 0;
  uint32_t blend = 0;
  uint32_t poolIndex = 0;  // where the pool's table lists the record

  // Leaves the current level and goes to the end of the new one (clamped into the table).
  void setLevel(int32_t level);
  void setColor(float r, float g, float b);
  void setAlpha(float a);
  // Recomputes corner positions (positions stale) and texture coordinates (coordinates stale).
  void update();
};

class SpriteRenderer {
 public:
  uint32_t handle = 0;  // script handle slot, 0 none
  SpriteManager* manager = nullptr;
  int32_t width = 0, height = 0;
  uint32_t levelCount = 0;
  std::unique_ptr<SpriteLevel[]> levels;
  int32_t firstLevel = -1;
  float offsetX = 0.0f, offsetY = 0.0f;  // the half-pixel offsets in logical units

  // A rect at level 0 of image (which may be null) from the pool, then moved to level.
  SpriteRect* createRect(SpriteImage* image, int32_t level);
  void destroyRect(SpriteRect* rect);
  void destroy();
  void draw();

  uint32_t poolUsed() const { return used_; }
  uint32_t poolCapacity() const { return static_cast<uint32_t>(table_.size()); }
  int32_t clampLevel(int32_t level) const;

 private:
  friend class SpriteManager;
  std::vector<std::unique_ptr<SpriteRect[]>> blocks_;
  std::vector<SpriteRect*> table_;  // the first used_ are in use
  uint32_t used_ = 0;
};

class SpriteManager {
 public:
  SpriteManager() = default;
  SpriteManager(const SpriteManager&) = delete;
  SpriteManager& operator=(const SpriteManager&) = delete;
  ~SpriteManager() { release(); }

  void init(SpriteSystem* system);
  void release();

  SpriteImage* createImage(const char16_t* directory, const char16_t* file);
  SpriteImage* createDynamicImage(uint32_t width, uint32_t height);
  SpriteFont* createFont(int32_t size);
  SpriteRenderer* createRenderer(int32_t width, int32_t height, int32_t levelCount);
  void draw();
  void setBlend(uint32_t blend);

  SpriteSystem* system() const { return system_; }
  const std::vector<SpriteImage*>& images() const { return images_; }
  const std::vector<SpriteFont*>& fonts() const { return fonts_; }
  const std::vector<SpriteRenderer*>& renderers() const { return renderers_; }

  // Called by the objects' destroy: unlink (and free what nothing else holds).
  void _removeImage(SpriteImage* image);
  void _removeFont(SpriteFont* font);
  void _removeRenderer(SpriteRenderer* renderer);
  // The batch, for the renderers.
  void _flush();
  void _addQuad(SpriteRect* rect);
  bool _batchWants(SpriteRect* rect) const;

  // An image made from a texture handle, linked (kind 0 scales by the resource scale).
  SpriteImage* _makeImage(SpriteTexture texture, uint8_t kind);

 private:
  SpriteSystem* system_ = nullptr;
  std::vector<SpriteImage*> images_;
  std::vector<SpriteFont*> fonts_;
  std::vector<SpriteRenderer*> renderers_;
  std::unique_ptr<L3D_RENDERER_VERTEX[]> vertices_;
  std::unique_ptr<uint16_t[]> indices_;
  uint32_t vertexCount_ = 0, indexCount_ = 0;
  L3DTexture* batchTexture_ = nullptr;
  uint32_t blend_ = 0;
};

// Releases an image that was destroyed once its last rect has gone.
void spriteImageUnref(SpriteImage* image);

// ---- Script handles -----------------------------------------------------------------------------
//
// Scripts never see addresses: a handle is a user pointer that encodes a slot of one process-wide
// table and the slot's generation, so a destroyed object's handle (even when its record or slot
// is used again) and any user pointer the table did not issue are told apart from live ones.

enum class SpriteKind : uint8_t { kNone = 0, kImage, kFont, kRenderer, kRect };

// The object's handle, issued on first use and kept in *slot (0: none yet).
void* spriteHandleOf(SpriteKind kind, void* object, uint32_t* slot);
// Makes the handle of *slot stale and clears it; nothing for 0.
void spriteHandleRevoke(uint32_t* slot);
// The live object of that kind behind a handle, or null.
void* spriteHandleFind(const void* handle, SpriteKind kind);
// A handle that the table issued once and whose object has gone.
bool spriteHandleIsStale(const void* handle);
// Live handles, for tests.
uint32_t spriteHandleCount();
