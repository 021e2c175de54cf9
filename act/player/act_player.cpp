/*
 * Plays one Act. Attach builds the Act's script table in the VM's root table, and BeginStage
 * clones the loaded Act into a stage copy on which the scripts, layers and drawing work. On the
 * game side, Update hands queued blit and line commands to the draw side, frees deleted layers and
 * runs the Update callbacks. On the draw side, PrepareDraw collects the visible layouts and turns
 * commands into sprites, then Render draws both. Where a method takes several locks, the device
 * lock comes before the layer lock, and the pending queue's lock before the draw side's.
 */
#include "act/player/act_player.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <set>

#include "act/layout/blend.h"
#include "act/layout/map_layout.h"
#include "device/graphics/graphics_device.h"
#include "device/graphics/renderer.h"
#include "device/graphics/texture_manager.h"
#include "framework/script/sqrat_class.h"
#include "platform/d3dx9.h"
#include "platform/win32.h"

namespace {

using QV::ScopedLock;

HRESULT CallIfSet(const Sqrat::Function& f) {
  f.ExecuteIfSet();  // a callback's own error is reported by the binding layer
  return S_OK;
}

// The slot of a table, or a null handle.
Sqrat::Object Slot(const Sqrat::Object& table, const char* name) {
  // A null table gives a null handle back, so nested lookups such as the one in BindResource can
  // run through a missing table and be tested once at the end with IsTable.
  if (table.IsNull()) return {};
  return table.GetSlot(name);
}

bool IsTable(const Sqrat::Object& o) { return !o.IsNull() && sq_istable(o.GetObject()); }

}  // namespace

// Cuts the command list into runs that one draw call can handle. Neighbouring lines with the same
// blend share a batch, and a blit is a batch of its own. Only the first command's order picks the
// pass: line (order -1), line (order 5, same blend), blit (order 0) gives {0, 2, true} and {2, 1,
// false}, so the second line is drawn in the negative pass too.
std::vector<CommandBatch> SplitCommandBatches(const std::vector<CommandSprite>& sprites) {
  std::vector<CommandBatch> batches;
  for (std::size_t i = 0; i < sprites.size();) {
    const BlitCommand& first = sprites[i].command;
    std::size_t n = 1;
    if (first.kind == BlitCommand::kLine)
      while (i + n < sprites.size() && sprites[i + n].command.kind == BlitCommand::kLine &&
             sprites[i + n].command.blend == first.blend)
        ++n;
    batches.push_back({i, n, first.order < 0});
    i += n;
  }
  return batches;
}

CActPlayer::CActPlayer(CAct* const* loadedActRef) : loadedActRef_(loadedActRef) {
  pendingCommands_.reserve(kCommandRoom);
  drawCommands_.reserve(kCommandRoom);
}

// Null when there is no memory for the player object, so the caller has to test the result.
std::unique_ptr<CActPlayer> CreateActPlayer(CAct* const* loadedActRef) {
  return std::unique_ptr<CActPlayer>(new (std::nothrow) CActPlayer(loadedActRef));
}

// The order matters: EndStage first stops the stage and clears the variable pointers, Detach then
// removes the Act table while the VM and root table handles are still held, and the Act copies go
// last, after the drawables and deferred layers that refer to their layers.
CActPlayer::~CActPlayer() {
  EndStage();
  // Searches for which no FindEnd was called still own an open handle, which is closed here.
  for (auto& [id, search] : searches_) ::FindClose(search.handle);
  searches_.clear();
  {
    QV::ScopedLock device(g_GraphicsDevice.DeviceLock());
    // Null entries are slots that ReleasePixelShader has already emptied.
    for (IDirect3DPixelShader9* shader : pixelShaders_)
      if (shader) shader->Release();
    pixelShaders_.clear();
    currentPixelShader_ = -1;
  }
  Detach();
  instances_.DetachAll();
  pendingCommands_.clear();
  drawCommands_.clear();
  commandSprites_.clear();
  drawables_.clear();
  deferredLayers_.clear();
  retiredActs_.clear();
  stagedAct_.reset();
}

std::int32_t CActPlayer::Resolution() const {
  const CAct* act = LoadedAct();
  // A loaded Act never has a frame length below 1 (the reader refuses it); a player without one
  // still must not divide by zero.
  return act && act->resolutionMs > 0 ? act->resolutionMs : 1;
}

// The Act that frame and layer lookups work on: the copy during a stage, the loaded Act otherwise.
// The answer changes at the moment staging is switched.
CAct* CActPlayer::CurrentAct() const { return staging ? stagedAct_.get() : LoadedAct(); }

// Pairs with EnterCallbacks. Example: Update enters at depth 1 and its script restarts the stage,
// so BeginStage enters at depth 2 and leaves at 1, keeping the retired copy. Only when Update
// leaves at 0 is that copy, whose script has now returned, destroyed.
void CActPlayer::LeaveCallbacks() {
  if (--callbackDepth_ == 0) retiredActs_.clear();
}

// Takes the VM's root table from the top of the stack and attaches to it. The guard puts the stack
// back on every way out.
HRESULT CActPlayer::AttachToVM(HSQUIRRELVM vm) {
  if (!vm) return E_FAIL;
  Sqrat::StackGuard guard(vm);
  sq_pushroottable(vm);
  vm_ = vm;
  return Attach(Sqrat::Object::FromStack(vm, -1));
}

// Creates the table named after the Act, with its "global" and "resource" tables and the player's
// instances, then runs OnCreate. On failure vm_ may already be set but attached_ is not, which is
// what BeginStage and Detach go by.
HRESULT CActPlayer::Attach(const Sqrat::Object& rootTable) {
  HSQUIRRELVM v = rootTable.GetVM();
  vm_ = v;
  if (!v) return E_FAIL;
  if (!IsTable(rootTable)) return E_FAIL;
  scriptTable_ = rootTable;
  CAct* act = LoadedAct();
  actName_ = act ? act->stName : std::string();
  if (actName_.empty()) return E_FAIL;
  if (!RootHasSlot(v, "ActingPlayer") && RegisterScriptClass(v) != S_OK) return E_FAIL;
  Sqrat::FlexibleScope scope(v);
  // Any value already under the Act's name refuses the attachment, so two players of one name
  // cannot share a table and a script's own global of that name is not overwritten.
  if (!Slot(rootTable, actName_.c_str()).IsNull()) return E_FAIL;

  Sqrat::Table actTable(v);
  Sqrat::TableBase(rootTable).Bind(actName_.c_str(), actTable);
  Sqrat::Table global(v);
  Sqrat::Table resource(v);
  actTable.SetValue("global", global);
  actTable.SetValue("resource", resource);
  global.SetValue("thisAct", actTable);
  {
    // sq_setdelegate pops the Act table and makes it the delegate of the table at -2, which is
    // "global". A name missing in "global" is then looked up in the Act table, so "pl", "player"
    // and "resource" are found from there without a prefix.
    Sqrat::StackGuard guard(v);
    global.Push(v);
    actTable.Push(v);
    sq_setdelegate(v, -2);
  }
  // The same player under two names, each with its own instance. AddTop has to record the instance
  // before sq_newslot, which pops it together with the key.
  for (const char* slot : {"pl", "player"}) {
    Sqrat::StackGuard guard(v);
    actTable.Push(v);
    sq_pushstring(v, slot, -1);
    Sqrat::PushInstance<CActPlayer>(v, this, false);
    instances_.AddTop(v);
    sq_newslot(v, -3, SQFalse);
  }
  // Set before OnCreate runs, so that a BeginStage reached from that callback passes its
  // attachment check.
  attached_ = true;
  EnterCallbacks();
  CActScript::Setup(&act->script, global);
  CallIfSet(act->script.OnCreate);
  LeaveCallbacks();
  return S_OK;
}

HRESULT CActPlayer::Detach() {
  if (!vm_) return E_FAIL;
  Sqrat::FlexibleScope scope(vm_);
  if (actName_.empty() || !IsTable(scriptTable_)) return E_FAIL;
  // Only the player that made the Act table removes it: a second player of the same name must not
  // take the first one's table away.
  if (!attached_) return E_FAIL;
  // Cleared before the slot is deleted, so a second Detach, such as the destructor's after an
  // explicit one, fails without touching a table that another player may since have made under
  // this name.
  attached_ = false;
  Sqrat::StackGuard guard(vm_);
  scriptTable_.Push(vm_);
  sq_pushstring(vm_, actName_.c_str(), -1);
  sq_deleteslot(vm_, -2, SQFalse);
  return S_OK;
}

// The array holds addresses of fields inside one Act copy. It must be pointed anew whenever the
// copy changes and emptied when the stage ends, or reads and writes through it would reach a copy
// no longer played.
void CActPlayer::PointActVariables(CAct* act) {
  if (!act) {
    for (void*& p : actVariables) p = nullptr;
    return;
  }
  actVariables[kMarginLeft] = &act->marginLeft;
  actVariables[kMarginRight] = &act->marginRight;
  actVariables[kMarginTop] = &act->marginTop;
  actVariables[kMarginBottom] = &act->marginBottom;
  actVariables[kOffsetX] = &act->offsetX;
  actVariables[kOffsetY] = &act->offsetY;
  actVariables[kVisible] = &act->visible;
  actVariables[kResolutionMs] = &act->resolutionMs;
  actVariables[kScreenWidth] = &act->screenWidth;
  actVariables[kScreenHeight] = &act->screenHeight;
  actVariables[kStName] = &act->stName;
  actVariables[kTemplateLayerID] = &act->templateLayerID;
}

// Starts a stage on a fresh copy; fails while one is running, so a restart needs EndStage first. A
// negative start time keeps the current time. With 16 ms frames, a start time of 1000 gives frame
// 62, and timeMs becomes 992, the start of that frame. Both command queues are emptied even when
// the start then fails.
HRESULT CActPlayer::BeginStage(std::int32_t startTimeMs) {
  {
    ScopedLock pending(pendingLock_);
    ScopedLock drawSide(drawSideLock_);
    pendingCommands_.clear();
    drawCommands_.clear();
    pendingCommands_.reserve(kCommandRoom);
    drawCommands_.reserve(kCommandRoom);
  }
  ScopedLock device(g_GraphicsDevice.DeviceLock());
  ScopedLock layers(layerLock_);
  CAct* loaded = LoadedAct();
  // Suspend calls OnLostDevice on the loaded Act, but Resume resets the stage copy alone. The
  // loaded Act therefore gets its reset here, before it is cloned.
  if (loaded) loaded->OnResetDevice();
  if (!vm_) return E_FAIL;
  Sqrat::FlexibleScope scope(vm_);
  // A player whose attachment failed would bind its layers into another Act's table.
  if (staging || !attached_ || !loaded || !IsTable(scriptTable_) || actName_.empty()) return E_FAIL;
  const Sqrat::Object actTable = Slot(scriptTable_, actName_.c_str());
  if (!IsTable(actTable)) return E_FAIL;
  const Sqrat::Object global = Slot(actTable, "global");
  const Sqrat::Object resources = Slot(actTable, "resource");
  if (!IsTable(global) || !IsTable(resources)) return E_FAIL;

  // staging is still false, so this sets the frame on the loaded Act, before the copy is taken
  // from it. SetFrame locks layerLock_ again while it is held here, so that lock must let the same
  // thread enter twice.
  if (startTimeMs >= 0) SetCurrentFrame(startTimeMs / Resolution());
  CAct* copy = loaded->Clone();
  if (!copy) return E_FAIL;
  // The copy whose scripts may be running right now (a restart from a callback) is destroyed only
  // when the outermost call has returned.
  if (stagedAct_) retiredActs_.push_back(std::move(stagedAct_));
  stagedAct_.reset(copy);
  PointActVariables(copy);
  // Must be set before the binding below: GetActiveKey looks in the stage copy only while staging
  // is true and would otherwise return keys, and so layouts, of the loaded Act.
  staging = true;

  // The map layouts' script methods change placements and chip rectangles that the draw side culls
  // and draws under the layer-list lock: they take the same lock.
  for (CActLayer* layer : copy->layers)
    if (layer)
      for (CActKey* key : layer->keys)
        if (auto* map = key ? dynamic_cast<C2DMapLayout*>(key->layout) : nullptr) map->SetScriptLock(&layerLock_);
  EnterCallbacks();
  for (CActResource* resource : copy->resources)
    if (resource) resource->BindScript(resources, resource->stName.c_str());
  // Binds the root layers only; a layer with a parent ID of 0 or more is passed over.
  for (int i = 0; i < static_cast<int>(copy->layers.size()); ++i) {
    CActLayer* layer = copy->layers[static_cast<std::size_t>(i)];
    if (!layer || layer->parentID >= 0) continue;
    layer->BindScript(actTable, global);
    // The layout the stage starts on binds itself: the key holding the start frame.
    if (CActKey* key = GetActiveKey(i); key && key->layout) key->layout->BindScript(layer);
  }
  CActScript::Setup(&copy->script, global);
  CallIfSet(loaded->script.Init);
  // The callbacks may end or restart the stage: walk the copy only while it is still the stage's.
  for (std::size_t i = 0; stagedAct_.get() == copy && i < copy->layers.size(); ++i)
    if (CActLayer* layer = copy->layers[i]) CallIfSet(layer->script.Init);
  LeaveCallbacks();
  return S_OK;
}

// Stops playing but keeps stagedAct_, since the caller may be one of its own scripts. The copy is
// let go by the next BeginStage, which retires it, or by the destructor. Taking the device lock
// first means a Render in progress finishes before the commands are cleared.
HRESULT CActPlayer::EndStage() {
  ScopedLock device(g_GraphicsDevice.DeviceLock());
  if (!staging) return E_FAIL;
  staging = false;
  PointActVariables(nullptr);
  ScopedLock pending(pendingLock_);
  ScopedLock drawSide(drawSideLock_);
  pendingCommands_.clear();
  drawCommands_.clear();
  commandSprites_.clear();
  return S_OK;
}

HRESULT CActPlayer::SetCurrentFrame(std::int32_t frame) { return SetFrame(frame, true); }

// Sets the frame on each layer and decides from the answers whether the Act has ended: 0 is
// running, 1 is finished, anything else failed. With three layers, two finished and one failed end
// the Act: E_FAIL without loop, a restart at frame 0 with it. A null layer counts in n but in
// neither tally, so it keeps the Act from ending.
HRESULT CActPlayer::SetFrame(std::int32_t frame, bool mayRestart) {
  if (frame < 0) frame = 0;
  CAct* act = CurrentAct();
  if (!act) return S_OK;
  ScopedLock layers(layerLock_);
  int finished = 0, failed = 0, n = 0;
  for (CActLayer* layer : act->layers) {
    ++n;
    if (!layer) continue;
    const int r = layer->SetFrame(frame, act->resources);
    if (r == 1)
      ++finished;
    else if (r != 0)
      ++failed;
  }
  // The time is a whole number of frames, so GetActiveKey's division gives the same frame back: 62
  // * 16 = 992, and 992 / 16 = 62. The product is formed in 64 bits because overflow in a signed
  // 32-bit multiplication is undefined.
  timeMs = static_cast<std::int32_t>(static_cast<std::int64_t>(frame) * Resolution());
  // Tested before the end of the Act, because a full set of failures would also satisfy the next
  // condition. An Act without layers returns here too, since both numbers are 0.
  if (failed == n) return S_OK;
  if (failed + finished == n && n > 0) {
    if (!act->loop) return E_FAIL;
    // A restart that has ended again at frame 0 (keyless layers) stays there for this tick.
    return mayRestart ? SetFrame(0, false) : S_OK;
  }
  return S_OK;
}

// One game tick: hand over the commands, free deleted layers, then run the scripts. Commands
// queued by this tick's callbacks reach the draw side at the next Update. The draw side keeps its
// list until then, so several frames drawn between two ticks show the same commands, and a tick
// that queued none empties the list.
HRESULT CActPlayer::Update() {
  if (suspended) return S_OK;
  if (!vm_) return E_FAIL;
  Sqrat::FlexibleScope scope(vm_);
  if (!staging || !stagedAct_) return E_FAIL;
  {
    ScopedLock pending(pendingLock_);
    ScopedLock drawSide(drawSideLock_);
    drawCommands_ = pendingCommands_;
    pendingCommands_.clear();
    pendingCommands_.reserve(kCommandRoom);
  }
  // Deleting a layer sets the handshake to 0, the next PrepareDraw turns it into 1 once it
  // rebuilds drawables_ without that layer, and the Update after that frees the waiting layers and
  // sets 2. A further deletion in between goes back to 0, so the whole list waits for another
  // PrepareDraw.
  if (handshake_ == 1) {
    ScopedLock device(g_GraphicsDevice.DeviceLock());
    ScopedLock layers(layerLock_);
    deferredLayers_.clear();
    handshake_ = 2;
  }
  HRESULT result = S_OK;
  // Strictly less: with wakeTime 5000 the callbacks run again from 5001. Sleeping holds back the
  // callbacks only; the command hand-over above still takes place.
  if (wakeTime < timeGetTime()) {
    EnterCallbacks();
    CAct* copy = stagedAct_.get();
    CallIfSet(copy->script.Update);
    // A layer's callback may end or restart the stage or change the layer list, so the stage, the
    // copy and the size are checked again at each step. The first null layer or failed Update ends
    // the walk.
    for (std::size_t i = 0; staging && stagedAct_.get() == copy && i < copy->layers.size(); ++i) {
      CActLayer* layer = GetLayer(static_cast<int>(i));
      if (!layer) break;
      if (FAILED(layer->Update())) {
        result = E_FAIL;
        break;
      }
    }
    LeaveCallbacks();
  }
  return result;
}

CActLayer* CActPlayer::GetLayer(int index) const {
  const CAct* act = CurrentAct();
  if (!act || index < 0 || static_cast<std::size_t>(index) >= act->layers.size()) return nullptr;
  return act->layers[static_cast<std::size_t>(index)];
}

// The first key holding the current frame wins when several do. Null means the layer shows nothing
// at this time, and PrepareDraw then leaves it out.
CActKey* CActPlayer::GetActiveKey(int index) const {
  const CActLayer* layer = GetLayer(index);
  if (!layer) return nullptr;
  const std::int32_t frame = timeMs / Resolution();
  for (CActKey* key : layer->keys)
    if (key && key->Holds(frame)) return key;
  return nullptr;
}

// Only a 2D image is accepted; null or another kind of resource clears the target. The reference
// is weak, so it does not keep the image alive, and Render treats an expired one as no target.
void CActPlayer::SetRenderTarget(CActResource* target) {
  ScopedLock device(g_GraphicsDevice.DeviceLock());
  if (target && dynamic_cast<CActResource2D*>(target))
    renderTarget_ = target->SelfHandle();
  else
    renderTarget_.reset();
}

void CActPlayer::QueueCommand(BlitCommand command) {
  ScopedLock pending(pendingLock_);
  pendingCommands_.push_back(std::move(command));
}

// The player shares ownership of the layer from here on, until Update has seen a PrepareDraw that
// came after this call.
void CActPlayer::DeferLayerDeletion(std::shared_ptr<CActLayer> layer) {
  ScopedLock layers(layerLock_);
  deferredLayers_.push_back(std::move(layer));
  handshake_ = 0;
}

// Collects what Render will draw, so it has to run before it. The layer part holds the layer lock
// and the command part only the draw side's lock. One layout's failed Update is reported in the
// result but does not stop the others.
HRESULT CActPlayer::PrepareDraw() {
  if (suspended) return S_OK;
  ScopedLock device(g_GraphicsDevice.DeviceLock());
  // Asked again under the lock: Suspend sets the flag while holding the device lock, so it may
  // have changed while this call was waiting.
  if (suspended) return E_FAIL;
  if (!staging) return S_OK;
  CAct* act = stagedAct_.get();
  if (!act) return E_FAIL;
  if (!act->visible) return S_OK;
  HRESULT result = S_OK;
  {
    ScopedLock layers(layerLock_);
    if (handshake_ == 0) handshake_ = 1;
    drawables_.clear();
    // Walks backwards because Render draws the entries in list order: layers A, B, C are drawn as
    // C, B, A, which puts index 0 on top.
    for (int i = static_cast<int>(act->layers.size()) - 1; i >= 0; --i) {
      CActLayer* layer = GetLayer(i);
      if (!layer || !layer->visible) continue;
      bool shown = true;
      // A hidden ancestor hides a layer, whatever its own flag says. The template layer is exempt
      // and goes by its own flag alone.
      if (layer->layerID != act->templateLayerID)
        for (const CActLayer* p = layer->parent; p && shown; p = p->parent) shown = p->visible;
      if (!shown) continue;
      CActKey* key = GetActiveKey(i);
      if (!key || !key->layout) continue;
      // The layout pointer is a raw one; the layer's handle is stored beside it so that the layer
      // lives as long as the entry does.
      drawables_.push_back({layer->SelfHandle(), key->layout});
      if (FAILED(key->layout->Update())) result = E_FAIL;
    }
  }
  const DWORD t0 = timeGetTime();
  {
    ScopedLock drawSide(drawSideLock_);
    // Sprites left from the previous frame are reused by position, which is why each blit resets
    // the transform before scaling.
    commandSprites_.resize(drawCommands_.size());
    for (std::size_t i = 0; i < drawCommands_.size(); ++i) {
      CommandSprite& element = commandSprites_[i];
      const BlitCommand& c = drawCommands_[i];
      element.command = c;
      if (c.kind != BlitCommand::kBlit) continue;
      CSpriteEx& s = element.sprite;
      s.InitQuad(c.texture, c.srcX, c.srcY, c.srcWidth, c.srcHeight);
      s.ResetTransform();
      // The quad has the source size and is stretched to the destination size: 64 to 128 gives
      // 2.0. A source size of 0 uses 1.0 instead of dividing by zero.
      s.ScaleXAbout(0.0f, c.srcWidth != 0 ? static_cast<float>(c.dstWidth) / static_cast<float>(c.srcWidth) : 1.0f);
      s.ScaleYAbout(0.0f, c.srcHeight != 0 ? static_cast<float>(c.dstHeight) / static_cast<float>(c.srcHeight) : 1.0f);
      s.ScaleZAbout(0.0f, 1.0f);
      // Alpha 0.5 gives 127.5, cut to 127, so the colour is 0x7FFFFFFF. The limits are applied
      // before the cast because converting an out-of-range float to an integer is undefined. White
      // leaves the texture's own colours unchanged when modulated.
      const float scaled = c.alpha * 255.0f;
      const std::uint32_t a = scaled >= 255.0f ? 255u : scaled <= 0.0f ? 0u : static_cast<std::uint32_t>(scaled);
      s.SetColor((a << 24) | 0x00FFFFFFu);
    }
  }
  if (timeGetTime() - t0 > 1) OutputDebugStringA("CSpriteEx is too slow.\n");
  return result;
}

// Draws the element and, for lines, the extra elements that follow it in commandSprites_. The
// element must therefore lie in that array with as many lines behind it; SplitCommandBatches
// ensures this through its count.
void CActPlayer::DrawCommand(CommandSprite& element, float x, float y, std::size_t extra) {
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  const BlitCommand& c = element.command;
  SetBlendRenderStates(device, c.blend);
  // A blit names its shader (an index outside the table: none; a released one: the current one
  // stays); a line is drawn without one.
  bool shaderSet = false;
  if (c.kind == BlitCommand::kBlit && c.pixelShader >= 0 &&
      static_cast<std::size_t>(c.pixelShader) < pixelShaders_.size()) {
    if (IDirect3DPixelShader9* shader = pixelShaders_[static_cast<std::size_t>(c.pixelShader)]) {
      device->SetPixelShader(shader);
      shaderSet = true;
    }
  } else {
    device->SetPixelShader(nullptr);
  }
  if (c.kind == BlitCommand::kBlit) {
    element.sprite.DrawAt(x + c.x, y + c.y);
  } else {
    if (extra == 0) {
      g_Renderer.DrawLine(c.color, x + c.x, y + c.y, x + c.endX, y + c.endY);
    } else {
      // Each line adds two end points with the same colour: extra = 2 means 3 lines and 6 entries
      // in each array.
      std::vector<D3DCOLOR> colors;
      std::vector<float> xs, ys;
      const CommandSprite* run = &element;
      for (std::size_t i = 0; i <= extra; ++i) {
        const BlitCommand& l = run[i].command;
        colors.insert(colors.end(), {l.color, l.color});
        xs.insert(xs.end(), {x + l.x, x + l.endX});
        ys.insert(ys.end(), {y + l.y, y + l.endY});
      }
      g_Renderer.DrawLines(colors.data(), xs.data(), ys.data(), static_cast<int>(extra + 1));
    }
  }
  if (shaderSet) device->SetPixelShader(nullptr);
}

// Render calls this twice, with the layers drawn in between: batches whose first order is negative
// lie under the layers, the rest over them. Each batch falls in exactly one of the two passes.
void CActPlayer::DrawBatches(float x, float y, bool negativePass) {
  for (const CommandBatch& b : SplitCommandBatches(commandSprites_))
    if (b.firstNegative == negativePass) DrawCommand(commandSprites_[b.first], x, y, b.count - 1);
}

// Draws what PrepareDraw collected, in the order negative commands, captures, layers, remaining
// commands. The device states changed here are read first and put back at the end, because other
// drawing shares the device. An invisible Act still clears its render target.
HRESULT CActPlayer::Render(float verticalOffset) {
  if (suspended) return S_OK;
  ScopedLock deviceLock(g_GraphicsDevice.DeviceLock());
  if (suspended) return E_FAIL;
  if (!staging) return S_OK;
  CAct* act = stagedAct_.get();
  if (!act) return E_FAIL;
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  if (!device) return E_FAIL;
  DWORD addressU = 0, addressV = 0, src = 0, dest = 0, op = 0, enable = 0;
  device->GetSamplerState(0, D3DSAMP_ADDRESSU, &addressU);
  device->GetSamplerState(0, D3DSAMP_ADDRESSV, &addressV);
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  device->GetRenderState(D3DRS_SRCBLEND, &src);
  device->GetRenderState(D3DRS_DESTBLEND, &dest);
  device->GetRenderState(D3DRS_BLENDOP, &op);
  device->GetRenderState(D3DRS_ALPHABLENDENABLE, &enable);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  // The blits' alpha lives in their vertex colour: stage 0 must modulate alpha as it does colour.
  DWORD alphaOp = 0;
  device->GetTextureStageState(0, D3DTSS_ALPHAOP, &alphaOp);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  IDirect3DPixelShader9* current = PixelShaderAt(currentPixelShader_);
  if (current) device->SetPixelShader(current);
  // Held for the whole render: a script deleting the resource meanwhile cannot free its texture.
  const std::shared_ptr<CActResource> target = renderTarget_.lock();
  const auto* targetImage = dynamic_cast<const CActResource2D*>(target.get());
  const bool intoTarget = targetImage && targetImage->texture != 0;
  if (intoTarget) {
    g_Renderer.SetRenderTargetAt(0, targetImage->texture);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    // The offset places the picture inside a taller back buffer; an image target has no such
    // bands, so drawing starts at its top.
    verticalOffset = 0.0f;
  }
  HRESULT result = S_OK;
  if (act->visible) {
    const float x = act->offsetX;
    const float y = act->offsetY + verticalOffset;
    DrawBatches(x, y, true);
    // Captures happen after the negative pass and before the layers, so the layers drawn below are
    // not yet in the picture at that moment.
    for (CActResource* resource : act->resources)
      if (resource) resource->Capture();
    {
      // DeleteLayer and PrepareDraw change drawables_ under this same lock, so the list and its
      // raw layout pointers stay valid through the loop.
      ScopedLock layers(layerLock_);
      for (const DrawableEntry& entry : drawables_)
        if (FAILED(entry.layout->Draw(x, y))) result = E_FAIL;
    }
    DrawBatches(x, y, false);
  }
  if (current) device->SetPixelShader(nullptr);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, alphaOp);
  device->SetRenderState(D3DRS_SRCBLEND, src);
  device->SetRenderState(D3DRS_DESTBLEND, dest);
  device->SetRenderState(D3DRS_BLENDOP, op);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, enable);
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, addressU);
  device->SetSamplerState(0, D3DSAMP_ADDRESSV, addressV);
  if (intoTarget) g_Renderer.SetRenderTargetAt(0, TextureHandle{});
  return result;
}

// ---- Layers, resources, snapshots, file search, pixel shaders and suspension (script API) -------

namespace {

// IDs 0, 3, 7 give 8; an empty list, or one holding only -1, gives 1. Null items are skipped.
template <class T, class Id>
std::int32_t NextID(const std::vector<T*>& items, Id id) {
  bool any = false;
  std::int32_t largest = 0;
  for (const T* item : items)
    if (item && (!any || id(*item) > largest)) largest = id(*item), any = true;
  // Past the largest ID; a negative largest, none at all or no room above: 1.
  if (!any || largest < 0 || largest == INT32_MAX) return 1;
  return largest + 1;
}

bool IsAncestor(const CActLayer* ancestor, const CActLayer* layer) {
  for (const CActLayer* p = layer ? layer->parent : nullptr; p; p = p->parent)
    if (p == ancestor) return true;
  return false;
}

// Children before their parent, depth first.
void CollectSubtree(CActLayer* layer, std::vector<CActLayer*>* out) {
  for (CActLayer* child : layer->children) CollectSubtree(child, out);
  out->push_back(layer);
}

// Every root in vector order, each followed by its subtree: a subtree is contiguous after its root.
void RebuildLayerOrder(CAct* act) {
  const std::set<const CActLayer*> present(act->layers.begin(), act->layers.end());
  for (CActLayer* layer : act->layers) layer->children.clear();
  for (CActLayer* layer : act->layers)
    if (layer->parent && present.count(layer->parent)) layer->parent->children.push_back(layer);
  std::vector<CActLayer*> order;
  order.reserve(act->layers.size());
  struct Walk {
    std::vector<CActLayer*>& order;
    void Add(CActLayer* layer) {
      order.push_back(layer);
      for (CActLayer* child : layer->children) Add(child);
    }
  } walk{order};
  for (CActLayer* layer : act->layers)
    if (!layer->parent || !present.count(layer->parent)) walk.Add(layer);
  act->layers = std::move(order);
}

// The decimal address makes the name unique among living resources: one at 0x1000 is called
// "res4096".
std::string ResourceName(const CActResource* resource) {
  return "res" + std::to_string(reinterpret_cast<std::uintptr_t>(resource));
}

// A pattern that stays below the current folder: relative, no drive, no ".." component.
bool StaysBelowGameFolder(const std::string& pattern) {
  if (pattern.empty() || pattern[0] == '/' || pattern[0] == '\\' || pattern.find(':') != std::string::npos)
    return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= pattern.size(); ++i)
    if (i == pattern.size() || pattern[i] == '/' || pattern[i] == '\\') {
      if (pattern.compare(start, i - start, "..") == 0 && i - start == 2) return false;
      start = i + 1;
    }
  return true;
}

}  // namespace

// Takes a layer and its whole subtree out of the Act. Each layer's handle is copied to keep before
// ResetSelfHandle gives up the layer's own; without keep, a layer that nobody else holds is
// destroyed in this loop. Children go before their parent, so the child lists being walked were
// gathered beforehand.
void CActPlayer::RemoveLayerAt(CAct* act, std::size_t index, std::vector<std::shared_ptr<CActLayer>>* keep) {
  CActLayer* layer = act->layers[index];
  if (layer->layerID == act->templateLayerID) act->templateLayerID = -1;
  std::vector<CActLayer*> doomed;
  CollectSubtree(layer, &doomed);
  for (CActLayer* l : doomed) {
    auto& v = act->layers;
    v.erase(std::remove(v.begin(), v.end(), l), v.end());
    l->DetachInstances();
    if (keep) keep->push_back(l->SelfHandle());
    CActLayer::ResetSelfHandle(l);
  }
  RebuildLayerOrder(act);
}

// Takes over the layout even on failure: the early exits destroy it, and later it belongs to the
// new layer's key. Works only during a stage. front inserts at index 0, which is drawn last and so
// on top.
CActLayer* CActPlayer::CreateLayer(const std::string& name, bool front, CActLayerLayout* layout) {
  ScopedLock device(g_GraphicsDevice.DeviceLock());
  ScopedLock layers(layerLock_);
  if (!vm_ || !layout) {
    if (layout) DestroyObject(layout);
    return nullptr;
  }
  Sqrat::FlexibleScope scope(vm_);
  CAct* act = staging ? stagedAct_.get() : nullptr;
  auto* layer = act ? new (std::nothrow) CActLayer() : nullptr;
  auto* key = layer ? new (std::nothrow) CActKey() : nullptr;
  if (!key) {
    DestroyObject(layout);
    if (layer) CActLayer::ResetSelfHandle(layer);
    return nullptr;
  }
  // Computed before the layer joins the list, so its own initial ID does not count.
  layer->layerID = NextID(act->layers, [](const CActLayer& l) { return l.layerID; });
  if (front)
    act->layers.insert(act->layers.begin(), layer);
  else
    act->layers.push_back(layer);
  layer->stName = name;
  layer->keys.push_back(key);
  key->layout = layout;
  layout->Attach(layer);
  const Sqrat::Object actTable = Slot(scriptTable_, actName_.c_str());
  if (IsTable(actTable) && layer->BindScript(actTable, Sqrat::RootTable(vm_)) == S_OK) {
    layout->BindScript(layer);
    return layer;
  }
  RemoveLayerAt(
      act, static_cast<std::size_t>(std::find(act->layers.begin(), act->layers.end(), layer) - act->layers.begin()));
  return nullptr;
}

// -1 for a layer that is not in the stage copy, but 0 without a stage, the same value as for the
// first layer.
int CActPlayer::GetLayerOrder(const CActLayer* layer) const {
  const CAct* act = staging ? stagedAct_.get() : nullptr;
  if (!act) return 0;
  const auto it = std::find(act->layers.begin(), act->layers.end(), layer);
  return it == act->layers.end() ? -1 : static_cast<int>(it - act->layers.begin());
}

// Swaps two entries and lets RebuildLayerOrder bring the subtrees along. With A1 a child of A,
// swapping 0 and 2 in A, A1, B gives B, A1, A and then B, A, A1. A layer and its ancestor are
// refused, because the rebuild would put the parent first again.
bool CActPlayer::SwapLayer(int a, int b) {
  ScopedLock layers(layerLock_);
  CAct* act = staging ? stagedAct_.get() : nullptr;
  if (!act) return false;
  const int count = static_cast<int>(act->layers.size());
  if (a < 0 || b < 0 || a >= count || b >= count || a == b) return false;
  CActLayer* la = act->layers[static_cast<std::size_t>(a)];
  CActLayer* lb = act->layers[static_cast<std::size_t>(b)];
  if (IsAncestor(la, lb) || IsAncestor(lb, la)) return false;
  std::swap(act->layers[static_cast<std::size_t>(a)], act->layers[static_cast<std::size_t>(b)]);
  RebuildLayerOrder(act);
  return true;
}

void CActPlayer::DeleteLayer(const CActLayer* layer) {
  if (!layer || !staging || !stagedAct_) return;
  ScopedLock device(g_GraphicsDevice.DeviceLock());
  ScopedLock layers(layerLock_);
  CAct* act = stagedAct_.get();
  // A layer of another Act (or stage) never names one of this copy by its ID.
  if (std::find(act->layers.begin(), act->layers.end(), layer) == act->layers.end()) return;
  // Makes Update wait for a PrepareDraw that runs after this deletion before it frees the layers.
  handshake_ = 0;
  for (std::size_t i = 0; i < act->layers.size(); ++i) {
    CActLayer* found = act->layers[i];
    if (found->layerID != layer->layerID) continue;
    const auto entry = std::find_if(drawables_.begin(), drawables_.end(),
                                    [found](const DrawableEntry& e) { return e.layer.get() == found; });
    if (entry != drawables_.end()) drawables_.erase(entry);
    // The whole subtree waits for the draw side: a script of one of its layers may be running now.
    RemoveLayerAt(act, i, &deferredLayers_);
    break;
  }
}

// Takes over the resource: false means it was null, from a failed allocation, or has already been
// let go. The name and ID are given before it enters the list.
bool CActPlayer::AddResource(CAct* act, CActResource* resource) {
  if (!resource) return false;
  ScopedLock device(g_GraphicsDevice.DeviceLock());
  resource->resourceID = NextID(act->resources, [](const CActResource& r) { return r.resourceID; });
  resource->stName = ResourceName(resource);
  try {
    act->resources.push_back(resource);
  } catch (const std::bad_alloc&) {
    CActResource::ResetSelfHandle(resource);
    return false;
  }
  return true;
}

// The resource must be in the Act's list, since the result of the search is erased unchecked.
// Layers and the render target let go of it first and its own handle comes last, because that step
// may destroy it.
void CActPlayer::RemoveResource(CAct* act, CActResource* resource) {
  for (CActLayer* layer : act->layers)
    if (layer->resource.get() == resource) layer->resource.reset();
  if (renderTarget_.lock().get() == resource) renderTarget_.reset();
  auto& v = act->resources;
  v.erase(std::find(v.begin(), v.end(), resource));
  resource->Instances().DetachAll();
  CActResource::ResetSelfHandle(resource);
}

bool CActPlayer::BindResource(CActResource* resource) {
  if (!vm_) return false;
  Sqrat::FlexibleScope scope(vm_);
  const Sqrat::Object table = Slot(Slot(scriptTable_, actName_.c_str()), "resource");
  return IsTable(table) && resource->BindScript(table, nullptr) == S_OK;
}

CActResource2D* CActPlayer::CreateResource2D(const std::string& fileName) {
  CAct* act = staging ? stagedAct_.get() : nullptr;
  if (!act || fileName.empty()) return nullptr;
  auto* image = new (std::nothrow) CActResource2D();
  if (!AddResource(act, image)) return nullptr;
  image->stTextureName = fileName;
  // Loaded without the player's locks: the texture manager guards itself.
  if (image->LoadTexture(nullptr) && BindResource(image)) return image;
  ScopedLock device(g_GraphicsDevice.DeviceLock());
  // The load ran without the player's locks, so the stage may have been restarted meanwhile. The
  // image is then left to the copy that owns it instead of being searched for in the new one.
  if (stagedAct_.get() == act) RemoveResource(act, image);
  return nullptr;
}

CActRenderTarget* CActPlayer::CreateBackbufferSnap() {
  CAct* act = staging ? stagedAct_.get() : nullptr;
  if (!act) return nullptr;
  auto* target = new (std::nothrow) CActRenderTarget();
  if (!AddResource(act, target)) return nullptr;
  target->stTextureName.clear();
  if (target->BeginCapture() && BindResource(target)) return target;
  ScopedLock device(g_GraphicsDevice.DeviceLock());
  RemoveResource(act, target);
  return nullptr;
}

// Draws the layout of the layer's first key, not the active one, into a new image of the layout's
// size. Null means no stage, layer, layout or resource; when the drawing itself cannot start, the
// image is still bound and returned.
CActRenderTarget* CActPlayer::CreateLayerSnap(CActLayer* layer) {
  CAct* act = staging ? stagedAct_.get() : nullptr;
  if (!act || !layer) return nullptr;
  ScopedLock deviceLock(g_GraphicsDevice.DeviceLock());
  CActLayerLayout* layout = layer->keys.empty() || !layer->keys.front() ? nullptr : layer->keys.front()->layout;
  if (!layout) return nullptr;
  // The layout measured and drawn as if the layer were a root at its own position.
  CActLayer* const parent = layer->parent;
  const std::int32_t parentID = layer->parentID;
  layer->parent = nullptr;
  layer->parentID = -1;
  layout->Update();
  layer->parent = parent;
  layer->parentID = parentID;
  std::int32_t width = 0, height = 0;
  layout->SnapshotSize(&width, &height);

  auto* target = new (std::nothrow) CActRenderTarget();
  if (!AddResource(act, target)) return nullptr;
  target->stTextureName.clear();
  target->Create(width, height);

  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  bool began = false;
  // Direct3D refuses BeginScene while another scene is open, so it is tried repeatedly, up to
  // 65535 times. Without a device or texture there is no attempt.
  for (int attempt = 0; device && target->texture != 0 && attempt < 65535 && !began; ++attempt)
    began = SUCCEEDED(device->BeginScene());
  if (began) {
    DWORD addressU = 0, addressV = 0, src = 0, dest = 0, op = 0, enable = 0, alphaOp = 0;
    device->GetSamplerState(0, D3DSAMP_ADDRESSU, &addressU);
    device->GetSamplerState(0, D3DSAMP_ADDRESSV, &addressV);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    device->GetRenderState(D3DRS_SRCBLEND, &src);
    device->GetRenderState(D3DRS_DESTBLEND, &dest);
    device->GetRenderState(D3DRS_BLENDOP, &op);
    device->GetRenderState(D3DRS_ALPHABLENDENABLE, &enable);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->GetTextureStageState(0, D3DTSS_ALPHAOP, &alphaOp);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    g_Renderer.SetRenderTargetAt(0, target->texture);
    // Cleared to transparent, unlike Render's opaque black, so parts the layer does not cover keep
    // alpha 0.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000, 1.0f, 0);
    const bool visible = layer->visible;
    // A hidden layer can be captured too; its flag and parent are put back right after the draw.
    layer->visible = true;
    layer->parent = nullptr;
    layer->parentID = -1;
    // The negated position cancels the layer's own: a layer at (100, 40) is drawn with the offset
    // (-100, -40), which brings it to the image's corner.
    layout->Draw(-layer->dst_x, -layer->dst_y);
    layer->visible = visible;
    layer->parent = parent;
    layer->parentID = parentID;
    target->SaveContents();
    g_Renderer.SetRenderTargetAt(0, TextureHandle{});
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, alphaOp);
    device->SetRenderState(D3DRS_SRCBLEND, src);
    device->SetRenderState(D3DRS_DESTBLEND, dest);
    device->SetRenderState(D3DRS_BLENDOP, op);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, enable);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, addressU);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, addressV);
    device->EndScene();
  } else {
    OutputDebugStringA("Faild to create snapshot.\n");
  }
  BindResource(target);
  return target;
}

// The pointer must be one of this stage's resources before its ID is used, so a resource of
// another Act with an equal ID deletes nothing here.
void CActPlayer::DeleteResource(const CActResource* resource) {
  ScopedLock device(g_GraphicsDevice.DeviceLock());
  CAct* act = staging ? stagedAct_.get() : nullptr;
  if (!act || !resource) return;
  auto& v = act->resources;
  if (std::find(v.begin(), v.end(), resource) == v.end()) return;
  for (CActResource* r : v)
    if (r->resourceID == resource->resourceID) {
      RemoveResource(act, r);
      return;
    }
}

// Returns an ID for the search, or 0 on failure. The first match is already stored, so a caller
// reads FindFileName before the first FindNext and finishes with FindEnd. IDs count upwards
// without reuse, so an ended one finds no entry instead of a newer search.
std::int32_t CActPlayer::FindFirst(const std::string& pattern) {
  if (!StaysBelowGameFolder(pattern)) return 0;
  Search search{};
  search.handle = ::FindFirstFileA(pattern.c_str(), &search.data);
  if (search.handle == INVALID_HANDLE_VALUE) return 0;
  if (searchCounter_ == INT32_MAX) {  // no id left that was never handed out
    ::FindClose(search.handle);
    return 0;
  }
  const std::int32_t id = ++searchCounter_;
  searches_.emplace(id, search);
  return id;
}

// False for an unknown ID as well as after the last match. The search stays open in either case
// until FindEnd.
bool CActPlayer::FindNext(std::int32_t id) {
  auto it = searches_.find(id);
  return it != searches_.end() && ::FindNextFileA(it->second.handle, &it->second.data) != FALSE;
}

bool CActPlayer::FindEnd(std::int32_t id) {
  auto it = searches_.find(id);
  if (it == searches_.end()) return false;
  const HANDLE handle = it->second.handle;
  searches_.erase(it);
  return ::FindClose(handle) != FALSE;
}

// The pointer leads into the stored search data: the next FindNext overwrites the text and FindEnd
// removes it, so a caller that needs it longer must copy it.
const char* CActPlayer::FindFileName(std::int32_t id) const {
  auto it = searches_.find(id);
  return it == searches_.end() ? nullptr : it->second.data.cFileName;
}

IDirect3DPixelShader9* CActPlayer::PixelShaderAt(std::int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= pixelShaders_.size()) return nullptr;
  return pixelShaders_[static_cast<std::size_t>(index)];
}

// Assembles shader assembly text and returns the shader's index, or -1. New shaders are appended
// and emptied slots are not reused, so an index handed out keeps its meaning.
std::int32_t CActPlayer::CreatePixelShader(const std::string& text) {
  ID3DXBuffer* code = nullptr;
  if (FAILED(D3DXAssembleShader(text.data(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, &code, nullptr)) ||
      !code)
    return -1;
  ScopedLock lock(g_GraphicsDevice.DeviceLock());
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  IDirect3DPixelShader9* shader = nullptr;
  const HRESULT made =
      device ? device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader) : E_FAIL;
  // Released before the result is looked at, so that the failure path frees the code too.
  code->Release();
  if (FAILED(made) || !shader) return -1;
  if (pixelShaders_.size() >= static_cast<std::size_t>(INT32_MAX)) {
    shader->Release();
    return -1;
  }
  pixelShaders_.push_back(shader);
  return static_cast<std::int32_t>(pixelShaders_.size() - 1);
}

HRESULT CActPlayer::ReleasePixelShader(std::int32_t index) {
  ScopedLock lock(g_GraphicsDevice.DeviceLock());
  if (index < 0 || static_cast<std::size_t>(index) >= pixelShaders_.size()) return E_FAIL;
  if (index == currentPixelShader_) currentPixelShader_ = -1;
  IDirect3DPixelShader9*& entry = pixelShaders_[static_cast<std::size_t>(index)];
  if (!entry) return E_FAIL;
  entry->Release();
  // The slot is emptied, not erased: after releasing 1 of 0, 1, 2, index 2 still names the same
  // shader and the next one created gets 3. Releasing 1 again returns E_FAIL.
  entry = nullptr;
  return S_OK;
}

// Returns the previous index, -1 if there was none; a bad index returns E_FAIL as a number, which
// differs from -1. A negative index is refused, so the way back to no shader is releasing the
// current one. An emptied slot is accepted, and Render then sets no shader.
std::int32_t CActPlayer::SetCurrentPixelShader(std::int32_t index) {
  ScopedLock lock(g_GraphicsDevice.DeviceLock());
  if (index < 0 || static_cast<std::size_t>(index) >= pixelShaders_.size()) return static_cast<std::int32_t>(E_FAIL);
  const std::int32_t previous = currentPixelShader_;
  currentPixelShader_ = index;
  return previous;
}

// Drops everything queued or prepared, so after Resume nothing is drawn until Update and
// PrepareDraw have filled the lists again. The command locks are given up before the layer lock is
// taken.
void CActPlayer::ClearCommandsForSuspend() {
  {
    ScopedLock pending(pendingLock_);
    ScopedLock drawSide(drawSideLock_);
    pendingCommands_.clear();
    drawCommands_.clear();
    commandSprites_.clear();
  }
  ScopedLock layers(layerLock_);
  drawables_.clear();
}

// Waits for the device lock, so a Render in progress ends first. The flag is set under that lock,
// and calls that were waiting for it see it in their second check.
void CActPlayer::Suspend() {
  ScopedLock device(g_GraphicsDevice.DeviceLock());
  ClearCommandsForSuspend();
  suspended = true;
  // Borrowed textures without a name of their own (the 3D picture) stay: Resume shows them again.
  if (stagedAct_) stagedAct_->OnLostDevice();
  if (CAct* loaded = LoadedAct()) loaded->OnLostDevice();
}

void CActPlayer::Resume() {
  ScopedLock device(g_GraphicsDevice.DeviceLock());
  ClearCommandsForSuspend();
  // Ends a sleep set before the suspension, so the callbacks run at the next Update.
  wakeTime = 0;
  if (stagedAct_) stagedAct_->OnResetDevice();
  // Cleared last: Update tests the flag without a lock and must not run the copy's scripts before
  // its device resources have been reset.
  suspended = false;
}
