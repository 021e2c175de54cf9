// Draw recording of the Direct3D stand-in: vertex layouts of flexible formats and declarations,
// the checks that keep every draw inside its buffers, and the typed commands the render thread runs.
// A draw from buffers names the buffers and the versions of their bytes; only user-pointer draws
// carry vertex bytes of their own.
#include <algorithm>
#include <cstring>

#include "platform/d3d9/d3d9_internal.h"

namespace orv_d3d9 {

namespace {

// Vertices, or indices for an indexed draw, that a primitive count consumes: five triangles take
// 15 as a list but 7 as a strip or fan. An unknown type yields 0, which the draw calls reject as
// invalid.
UINT VertexCount(D3DPRIMITIVETYPE type, UINT primitives) {
  switch (type) {
    case D3DPT_POINTLIST: return primitives;
    case D3DPT_LINELIST: return primitives * 2;
    case D3DPT_LINESTRIP: return primitives + 1;
    case D3DPT_TRIANGLELIST: return primitives * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return primitives + 2;
    default: return 0;
  }
}

// Appends one attribute unless its location is already fed. Since a location is taken once, the
// count cannot grow past the number of distinct locations, however many elements repeat a usage.
void Add(Layout* layout, int location, int stream, int components, VertexKind kind, UINT offset) {
  for (int i = 0; i < layout->count; ++i)
    if (layout->attribs[i].location == location) return;  // the first element of a usage feeds it
  Attrib& a = layout->attribs[layout->count++];
  a.location = static_cast<std::uint8_t>(location);
  a.stream = static_cast<std::uint8_t>(stream);
  a.components = static_cast<std::uint8_t>(components);
  a.kind = kind;
  a.offset = offset;
}

// The attribute location a declaration usage feeds, or -1 for usages no program reads.
int LocationOf(BYTE usage, BYTE index) {
  // Position with and without transform share one location; the constructor of VertexDecl tells
  // them apart through preTransformed. Indices beyond those listed give -1, so a fifth texture
  // coordinate set is dropped.
  switch (usage) {
    case D3DDECLUSAGE_POSITION:
    case D3DDECLUSAGE_POSITIONT: return index == 0 ? kPosition : -1;
    case D3DDECLUSAGE_COLOR: return index == 0 ? kColor : index == 1 ? kColor1 : -1;
    case D3DDECLUSAGE_TEXCOORD: {
      static const int kTex[4] = {kTexCoord, kTexCoord1, kTexCoord2, kTexCoord3};
      return index < 4 ? kTex[index] : -1;
    }
    case D3DDECLUSAGE_NORMAL: return index == 0 ? kNormal : -1;
    case D3DDECLUSAGE_BLENDWEIGHT: return index == 0 ? kBlendWeight : -1;
    case D3DDECLUSAGE_BLENDINDICES: return index == 0 ? kBlendIndices : -1;
    case D3DDECLUSAGE_TANGENT: return index == 0 ? kTangent : -1;
    case D3DDECLUSAGE_BINORMAL: return index == 0 ? kBinormal : -1;
    default: return -1;
  }
}

// Splits a declaration type into its component count and the way the components are read. An
// unlisted type gives 0 components, which VertexDecl takes as a sign to skip the element. The list
// must name the same types as DeclTypeSize, or an attribute would be read without counting towards
// its stream's extent.
void TypeOf(BYTE type, int* components, VertexKind* kind) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1: *components = 1, *kind = kFloat; return;
    case D3DDECLTYPE_FLOAT2: *components = 2, *kind = kFloat; return;
    case D3DDECLTYPE_FLOAT3: *components = 3, *kind = kFloat; return;
    case D3DDECLTYPE_FLOAT4: *components = 4, *kind = kFloat; return;
    case D3DDECLTYPE_D3DCOLOR: *components = 4, *kind = kBgraColor; return;
    case D3DDECLTYPE_UBYTE4: *components = 4, *kind = kUbyte; return;
    case D3DDECLTYPE_UBYTE4N: *components = 4, *kind = kUbyteNorm; return;
    case D3DDECLTYPE_SHORT2: *components = 2, *kind = kShort; return;
    case D3DDECLTYPE_SHORT4: *components = 4, *kind = kShort; return;
    case D3DDECLTYPE_SHORT2N: *components = 2, *kind = kShortNorm; return;
    case D3DDECLTYPE_SHORT4N: *components = 4, *kind = kShortNorm; return;
    case D3DDECLTYPE_USHORT2N: *components = 2, *kind = kUshortNorm; return;
    case D3DDECLTYPE_USHORT4N: *components = 4, *kind = kUshortNorm; return;
    case D3DDECLTYPE_FLOAT16_2: *components = 2, *kind = kHalf; return;
    case D3DDECLTYPE_FLOAT16_4: *components = 4, *kind = kHalf; return;
    default: *components = 0, *kind = kFloat; return;
  }
}

}  // namespace

// Bytes one element occupies in its stream, used to work out how far a vertex reaches. An unlisted
// type counts as 0 bytes.
UINT DeclTypeSize(BYTE type) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1: return 4;
    case D3DDECLTYPE_FLOAT2: return 8;
    case D3DDECLTYPE_FLOAT3: return 12;
    case D3DDECLTYPE_FLOAT4: return 16;
    case D3DDECLTYPE_D3DCOLOR:
    case D3DDECLTYPE_UBYTE4:
    case D3DDECLTYPE_UBYTE4N:
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_FLOAT16_2: return 4;
    case D3DDECLTYPE_SHORT4:
    case D3DDECLTYPE_SHORT4N:
    case D3DDECLTYPE_USHORT4N:
    case D3DDECLTYPE_FLOAT16_4: return 8;
    default: return 0;
  }
}

// Fills in the value a shader input reads when no array feeds it. Colours become opaque white, so
// a product with them leaves the other factor as it is; the rest become (0, 0, 0, 1), the usual
// fill for a point.
void AttribConstant(int location, std::uint8_t missingKind, float value[4]) {
  if (location == kColor || location == kColor1) {
    // Unnormalized bytes reach the shader as 0 to 255, so white has to be 255 there, while the
    // other kinds use 1.
    const float white = missingKind == kUbyte ? 255.0f : 1.0f;
    for (int i = 0; i < 4; ++i) value[i] = white;
    return;
  }
  value[0] = value[1] = value[2] = 0.0f;
  // Blend indices are indices, not a point, so their last component stays 0 instead of naming bone
  // 1.
  value[3] = location == kBlendIndices ? 0.0f : 1.0f;
}

// Walks the format bits in the fixed order in which Direct3D packs them, adding attributes at a
// running offset. XYZRHW with diffuse and one two-component texture set puts position at 0, colour
// at 16 and texture at 20, for a size of 28. Returns false when the position bits name no known
// format.
bool FvfLayout(DWORD fvf, Layout* layout) {
  UINT offset = 0;
  *layout = {};
  switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ:
      Add(layout, kPosition, 0, 3, kFloat, offset);
      offset += 12;
      break;
    case D3DFVF_XYZRHW:
      Add(layout, kPosition, 0, 4, kFloat, offset);
      offset += 16;
      layout->preTransformed = true;
      break;
    case D3DFVF_XYZW:
      Add(layout, kPosition, 0, 4, kFloat, offset);
      offset += 16;
      break;
    case D3DFVF_XYZB1:
    case D3DFVF_XYZB2:
    case D3DFVF_XYZB3:
    case D3DFVF_XYZB4:
    case D3DFVF_XYZB5:
      Add(layout, kPosition, 0, 3, kFloat, offset);
      offset += 12 + 4 * (((fvf & D3DFVF_POSITION_MASK) - D3DFVF_XYZ) / 2);
      break;
    default: return false;
  }
  if (fvf & D3DFVF_NORMAL) {
    Add(layout, kNormal, 0, 3, kFloat, offset);
    offset += 12;
  }
  // No attribute is fed from the point size, but its four bytes still shift everything behind it.
  if (fvf & D3DFVF_PSIZE) offset += 4;
  if (fvf & D3DFVF_DIFFUSE) {
    Add(layout, kColor, 0, 4, kBgraColor, offset);
    offset += 4;
  }
  if (fvf & D3DFVF_SPECULAR) {
    Add(layout, kColor1, 0, 4, kBgraColor, offset);
    offset += 4;
  }
  const UINT texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  for (UINT i = 0; i < texCount; ++i) {
    // Each set has a two-bit size code from bit 16 up, and code 0 means two components, not one.
    // The table turns codes 0, 1, 2 and 3 into 2, 3, 4 and 1 floats.
    static const UINT kSizes[4] = {2, 3, 4, 1};
    static const int kTex[4] = {kTexCoord, kTexCoord1, kTexCoord2, kTexCoord3};
    const UINT components = kSizes[(fvf >> (16 + 2 * i)) & 3];
    // Sets after the fourth feed no location, yet the offset still advances past them so that the
    // size covers the whole vertex.
    if (i < 4) Add(layout, kTex[i], 0, static_cast<int>(components), kFloat, offset);
    offset += 4 * components;
  }
  layout->size = offset;
  return true;
}

// Translates the elements once, so that draws only copy the finished layout. The device must
// already be owned by a shared_ptr, because keep_ is taken from shared_from_this.
VertexDecl::VertexDecl(Device* device, std::vector<D3DVERTEXELEMENT9> elements)
    : device_(device), keep_(device->shared_from_this()), elements_(std::move(elements)) {
  for (const D3DVERTEXELEMENT9& e : elements_) {
    const UINT size = DeclTypeSize(e.Type);
    // The extent is the furthest byte any element of the stream reaches: a FLOAT3 at 0, a colour
    // at 12 and a FLOAT2 at 16 give 24. It is taken before the skips below, so elements that feed
    // no location count as well.
    extents_[e.Stream] = std::max<UINT>(extents_[e.Stream], e.Offset + size);
    const int location = LocationOf(e.Usage, e.UsageIndex);
    if (location < 0) continue;
    int components = 0;
    VertexKind kind = kFloat;
    TypeOf(e.Type, &components, &kind);
    if (components == 0) continue;
    if (location == kPosition) layout_.preTransformed = e.Usage == D3DDECLUSAGE_POSITIONT;
    Add(&layout_, location, e.Stream, components, kind, e.Offset);
  }
}

// A bound declaration takes precedence over the flexible format. Only the format path can fail.
bool Device::CurrentLayout(Layout* layout) {
  if (state_->decl) {
    *layout = state_->decl->layout();
    return true;
  }
  return FvfLayout(state_->fvf, layout);
}

namespace {

// Upper bound on the held list; reaching it sends everything, so a long run of draws without a
// full clear does not pile up.
constexpr size_t kMaxHeld = 4096;

// Bit flags, so that the planes one command wrote can be tested against those another clears with
// a simple mask.
enum Planes : unsigned { kColorPlane = 1, kDepthPlane = 2, kStencilPlane = 4 };

// The planes of the back buffer and its depth-stencil surface a held command may write.
unsigned PlanesWritten(const Command& c) {
  const StateBlock& s = c.kind == Command::kDraw ? *c.draw.state : *c.clear.state;
  // Without a depth-stencil surface, depth and stencil flags or render states have nothing to
  // write to and are ignored.
  const bool depth = s.depth != nullptr;
  unsigned planes = 0;
  if (c.kind == Command::kClear) {
    if (c.clear.flags & D3DCLEAR_TARGET) planes |= kColorPlane;
    if (depth && (c.clear.flags & D3DCLEAR_ZBUFFER)) planes |= kDepthPlane;
    if (depth && (c.clear.flags & D3DCLEAR_STENCIL)) planes |= kStencilPlane;
    return planes;
  }
  const auto& rs = s.rs;
  // The low four bits enable the colour channels. One enabled channel is enough to count the plane
  // as written, which errs towards keeping a command.
  if (rs[D3DRS_COLORWRITEENABLE] & 0xF) planes |= kColorPlane;
  if (depth && rs[D3DRS_ZENABLE] && rs[D3DRS_ZWRITEENABLE]) planes |= kDepthPlane;
  if (depth && rs[D3DRS_STENCILENABLE] && (rs[D3DRS_STENCILWRITEMASK] & 0xFF)) planes |= kStencilPlane;
  return planes;
}

// The planes a clear overwrites everywhere: no rectangles, and a viewport over the whole target.
unsigned PlanesCleared(const ClearCommand& c) {
  const StateBlock& s = *c.state;
  const Surface* target = s.targets[0].get();
  const D3DVIEWPORT9& vp = s.viewport;
  // Any rectangle or a smaller viewport leaves some old pixels standing, so such a clear counts as
  // overwriting nothing and returns 0.
  if (!c.rects.empty() || !target || vp.X != 0 || vp.Y != 0 || vp.Width != target->width() ||
      vp.Height != target->height())
    return 0;
  // A probe with the same state and flags goes through PlanesWritten, so both sides of the
  // comparison in Hold follow the same rules about missing depth surfaces.
  Command probe;
  probe.kind = Command::kClear;
  probe.clear.state = c.state;
  probe.clear.flags = c.flags;
  return PlanesWritten(probe);
}

}  // namespace

// A command may wait only if it draws to the back buffer alone, with either no depth surface or
// the automatic one. The plane bits do not say which surface they belong to, so commands for any
// other target must stay out of the held list.
bool Device::Holdable(const StateBlock& s) const {
  if (!backBuffer_ || !s.targets[0] || s.targets[0]->owner() != backBuffer_.get()) return false;
  for (int i = 1; i < kTargets; ++i)
    if (s.targets[i]) return false;
  return !s.depth || (autoDepth_ && s.depth->owner() == autoDepth_.get());
}

void Device::Send(Command&& command) {
  // Held here: once queued, the command (and its hold on the state) may be gone at any time.
  const std::shared_ptr<const StateBlock> state =
      command.kind == Command::kDraw ? command.draw.state : command.clear.state;
  const StateBlock& s = *state;
  // Only the draw or clear member is moved from, so command.kind can still be read below.
  const std::uint64_t seq = command.kind == Command::kDraw ? renderer_->PostDraw(std::move(command.draw))
                                                           : renderer_->PostClear(std::move(command.clear));
  // The sequence number marks the last command that uses each texture and target. A clear samples
  // nothing, so it marks targets only.
  if (command.kind == Command::kDraw)
    for (auto& texture : s.textures)
      if (texture) texture->lastUse = seq;
  for (auto& target : s.targets)
    if (target) target->owner()->lastUse = seq;
}

void Device::FlushHeld() {
  // The mutex is recursive because Hold, Clear and Submit arrive here with it already locked.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (held_.empty() || !renderer_) return;
  std::vector<Command> held;
  // The list is emptied by the swap before anything is sent, and the commands then go out in the
  // order they were recorded.
  held.swap(held_);
  for (Command& command : held) Send(std::move(command));
}

// Queues a command that passed Holdable, first dropping earlier ones whose result can no longer be
// seen. The caller holds the mutex.
void Device::Hold(Command&& command) {
  if (command.kind == Command::kClear && !held_.empty()) {
    // Everything held is dead when this clear overwrites every plane any of it wrote.
    const unsigned cleared = PlanesCleared(command.clear);
    // A clear that overwrites nothing must not drop anything, even if the held commands write no
    // plane either.
    bool dead = cleared != 0;
    // The test is all or nothing. Held draws that wrote colour and depth (3) under a clear of both
    // (3) leave 3 & ~3 = 0 and are dropped; one draw that also wrote stencil (7) leaves 4, and the
    // whole list stays.
    for (const Command& h : held_) dead = dead && (PlanesWritten(h) & ~cleared) == 0;
    if (dead) held_.clear();
  }
  held_.push_back(std::move(command));
  if (held_.size() >= kMaxHeld) FlushHeld();
}

HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
  if (count > 0 && !rects) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Depth and stencil can be cleared only while a depth-stencil surface is bound; a colour clear
  // needs none.
  if (((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) != 0) && !state_->depth) return D3DERR_INVALIDCALL;
  Command command;
  command.kind = Command::kClear;
  ClearCommand& clear = command.clear;
  clear.state = state_;
  // With a count of 0 the range is empty, even for a null pointer, and an empty list means the
  // clear is not limited to rectangles.
  clear.rects.assign(rects, rects + count);
  clear.flags = flags;
  clear.color = color;
  clear.z = z;
  clear.stencil = stencil;
  if (Holdable(*state_)) {
    Hold(std::move(command));
  } else {
    // Commands held earlier must go out first, or this one would overtake them in the render
    // thread's queue.
    FlushHeld();
    Send(std::move(command));
  }
  return D3D_OK;
}

// Records one draw with a snapshot of the state; the textures it samples and the targets it writes
// remember the command once it is sent, so writers wait for it.
HRESULT Device::Submit(DrawCommand&& draw) {
  draw.state = state_;
  Command command;
  command.kind = Command::kDraw;
  command.draw = std::move(draw);
  if (Holdable(*state_)) {
    Hold(std::move(command));
  } else {
    FlushHeld();
    Send(std::move(command));
  }
  return D3D_OK;
}

// Records the streams the layout reads for vertices [firstVertex, firstVertex + vertexCount), after
// checking that every one of them lies inside its buffer.
// A declaration's element on a stream without a buffer is left out of the draw's layout: its input
// reads a constant (see AttribConstant) instead of an array nothing backs.
HRESULT Device::RecordStreams(Layout* layout, UINT firstVertex, UINT vertexCount, DrawCommand* draw) {
  const VertexDecl* decl = state_->decl.get();
  if (decl) {
    // Filters into a copy, keeping the order of the attributes that do have a buffer.
    Layout kept = *layout;
    kept.count = 0;
    for (int i = 0; i < layout->count; ++i) {
      const Attrib& a = layout->attribs[i];
      if (streams_[a.stream].buffer) {
        kept.attribs[kept.count++] = a;
      } else {
        draw->missing |= static_cast<std::uint16_t>(1u << a.location);
        // The kind is kept along with the bit because the constant depends on it: a missing colour
        // read as raw bytes needs 255 for white, not 1.
        draw->missingKind[a.location] = a.kind;
      }
    }
    *layout = kept;
  }
  for (int i = 0; i < layout->count; ++i) {
    const UINT stream = layout->attribs[i].stream;
    StreamUse& use = draw->streams[stream];
    // Several attributes often share a stream; the first one records it and the others find the
    // buffer already set.
    if (use.buffer) continue;
    const Stream& s = streams_[stream];
    // Reached only with a flexible format, since a declaration's unbacked elements were filtered
    // out above.
    if (!s.buffer) return D3DERR_INVALIDCALL;
    // An FVF vertex is the whole stride; a declaration's reaches as far as its elements.
    if (!decl && (s.stride == 0 || s.stride < layout->size)) return D3DERR_INVALIDCALL;
    // The last vertex counts only with its extent, so a buffer may end before a full final stride.
    // With offset 64, first vertex 10, four vertices, stride 32 and extent 24, the end is 64 + 13
    // * 32 + 24 = 504 bytes.
    const std::uint64_t extent = decl ? decl->StreamExtent(stream) : s.stride;
    const std::uint64_t end = s.offset + static_cast<std::uint64_t>(firstVertex + vertexCount - 1) * s.stride + extent;
    if (vertexCount == 0 || end > s.buffer->length()) return D3DERR_INVALIDCALL;
    use.buffer = s.buffer;
    use.offset = s.offset;
    use.stride = s.stride;
    // Bytes and version are taken together, so the command names the contents as they are at this
    // call.
    s.buffer->Snapshot(&use.bytes, &use.version);
  }
  return D3D_OK;
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertexData, UINT vertexStride) {
  const UINT count = VertexCount(type, primitiveCount);
  if (!vertexData || count == 0 || vertexStride == 0) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (state_->decl) return D3DERR_INVALIDCALL;  // user-pointer draws take an FVF in this engine
  DrawCommand draw;
  if (!FvfLayout(state_->fvf, &draw.layout) || vertexStride < draw.layout.size) return D3DERR_INVALIDCALL;
  // The last vertex is read only as far as the format's size, not the whole stride.
  const size_t length = static_cast<size_t>(count - 1) * vertexStride + draw.layout.size;
  // Room is made for whole strides although fewer bytes are copied: three vertices of stride 32
  // and size 24 copy 88 bytes into 96.
  draw.vertices.resize(static_cast<size_t>(count) * vertexStride);
  std::memcpy(draw.vertices.data(), vertexData, length);
  draw.user = true;
  draw.type = type;
  draw.count = count;
  draw.stride = vertexStride;
  // Streams bound before a user-pointer draw are unbound after it.
  streams_[0] = {};
  return Submit(std::move(draw));
}

// Copies only the vertex range the caller declared and rebases the indices onto that copy. The
// index checks run before the lock because they touch nothing but the caller's memory.
HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT primitiveCount,
                                       const void* indexData, D3DFORMAT indexFormat, const void* vertexData,
                                       UINT vertexStride) {
  const UINT count = VertexCount(type, primitiveCount);
  if (!indexData || !vertexData || count == 0 || vertexStride == 0 || numVertices == 0) return D3DERR_INVALIDCALL;
  DrawCommand draw;
  draw.userIndices.resize(count);
  for (UINT i = 0; i < count; ++i) {
    const std::uint32_t index = indexFormat == D3DFMT_INDEX32 ? static_cast<const std::uint32_t*>(indexData)[i]
                                                              : static_cast<const std::uint16_t*>(indexData)[i];
    if (index < minIndex || index >= minIndex + numVertices) return D3DERR_INVALIDCALL;
    // Vertex minIndex becomes vertex 0 of the copy: with minIndex 100, index 103 is stored as 3.
    draw.userIndices[i] = index - minIndex;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (state_->decl) return D3DERR_INVALIDCALL;
  if (!FvfLayout(state_->fvf, &draw.layout) || vertexStride < draw.layout.size) return D3DERR_INVALIDCALL;
  // Starts at the same vertex the indices were rebased to; the two must change together.
  const auto* base = static_cast<const std::uint8_t*>(vertexData) + static_cast<size_t>(minIndex) * vertexStride;
  draw.vertices.assign(base, base + static_cast<size_t>(numVertices) * vertexStride);
  draw.user = true;
  draw.indexed = true;
  draw.type = type;
  draw.count = count;
  draw.stride = vertexStride;
  streams_[0] = {};
  return Submit(std::move(draw));
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
  const UINT count = VertexCount(type, primitiveCount);
  if (count == 0) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  DrawCommand draw;
  // The layout must be known before the streams are recorded, because it decides which streams the
  // draw reads.
  if (!CurrentLayout(&draw.layout)) return D3DERR_INVALIDCALL;
  const HRESULT recorded = RecordStreams(&draw.layout, startVertex, count, &draw);
  if (FAILED(recorded)) return recorded;
  draw.type = type;
  draw.count = count;
  draw.firstVertex = startVertex;
  return Submit(std::move(draw));
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT numVertices,
                                     UINT startIndex, UINT primitiveCount) {
  const UINT count = VertexCount(type, primitiveCount);
  if (count == 0 || numVertices == 0) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!indices_) return D3DERR_INVALIDCALL;
  DrawCommand draw;
  StreamUse& use = draw.indices;
  // The indices are checked in the very snapshot the command carries, not in the buffer itself.
  indices_->Snapshot(&use.bytes, &use.version);
  use.buffer = indices_;
  use.stride = indices_->format() == D3DFMT_INDEX32 ? 4 : 2;
  {
    // Every index must name a vertex of the range the caller declared, which is checked below.
    const auto& bytes = *use.bytes;
    const size_t begin = static_cast<size_t>(startIndex) * use.stride;
    // Comparing the start first keeps the subtraction from wrapping, and subtracting avoids a sum
    // that could overflow.
    if (begin > bytes.size() || static_cast<size_t>(count) * use.stride > bytes.size() - begin)
      return D3DERR_INVALIDCALL;
    const std::uint8_t* at = bytes.data() + begin;
    for (UINT i = 0; i < count; ++i) {
      // Starting from 0 matters for 16-bit indices, where the copy fills only two of the four
      // bytes.
      std::uint32_t index = 0;
      std::memcpy(&index, at + static_cast<size_t>(i) * use.stride, use.stride);
      if (index < minIndex || index >= minIndex + numVertices) return D3DERR_INVALIDCALL;
    }
  }
  // The base may be negative as long as the range starts at or after vertex 0: -10 with minIndex
  // 12 gives 2, while -10 with minIndex 5 gives -5 and is rejected. The sum needs 64 bits to show
  // either case.
  const std::int64_t first = static_cast<std::int64_t>(baseVertex) + minIndex;
  if (first < 0 || first > UINT32_MAX) return D3DERR_INVALIDCALL;
  if (!CurrentLayout(&draw.layout)) return D3DERR_INVALIDCALL;
  // Since every index was found inside the declared range, checking that range against the streams
  // covers each vertex the draw can fetch.
  const HRESULT recorded = RecordStreams(&draw.layout, static_cast<UINT>(first), numVertices, &draw);
  if (FAILED(recorded)) return recorded;
  draw.type = type;
  draw.count = count;
  draw.indexed = true;
  draw.firstIndex = startIndex;
  // Unlike the user-pointer path, the indices stay as stored in the buffer, so the base has to
  // travel with the command.
  draw.baseVertex = baseVertex;
  return Submit(std::move(draw));
}

}  // namespace orv_d3d9
