#include "act/player/act_player.h"

#include <new>

#include "act/layout/blend.h"
#include "act/layout/map_layout.h"
#include "device/graphics/graphics_device.h"
#include "device/graphics/renderer.h"
#include "device/graphics/texture_manager.h"
#include "framework/script/sqrat_class.h"
#include "platform/win32.h"

namespace {

using QV::ScopedLock;

HRESULT CallIfSet(const Sqrat::Function& f) {
  f.ExecuteIfSet();  // a callback's own error is reported by the binding layer
  return S_OK;
}

// The slot of a table, or a null handle.
Sqrat::Object Slot(const Sqrat::Object& table, const char* name) {
  if (table.IsNull()) return {};
  return table.GetSlot(name);
}

bool IsTable(const Sqrat::Object& o) { return !o.IsNull() && sq_istable(o.GetObject()); }

}  // namespace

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

std::unique_ptr<CActPlayer> CreateActPlayer(CAct* const* loadedActRef) {
  return std::unique_ptr<CActPlayer>(new (std::nothrow) CActPlayer(loadedActRef));
}

CActPlayer::~CActPlayer() {
  EndStage();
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

CAct* CActPlayer::CurrentAct() const { return staging ? stagedAct_.get() : LoadedAct(); }

void CActPlayer::LeaveCallbacks() {
  if (--callbackDepth_ == 0) retiredActs_.clear();
}

HRESULT CActPlayer::AttachToVM(HSQUIRRELVM vm) {
  if (!vm) return E_FAIL;
  Sqrat::StackGuard guard(vm);
  sq_pushroottable(vm);
  vm_ = vm;
  return Attach(Sqrat::Object::FromStack(vm, -1));
}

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
  if (!Slot(rootTable, actName_.c_str()).IsNull()) return E_FAIL;

  Sqrat::Table actTable(v);
  Sqrat::TableBase(rootTable).Bind(actName_.c_str(), actTable);
  Sqrat::Table global(v);
  Sqrat::Table resource(v);
  actTable.SetValue("global", global);
  actTable.SetValue("resource", resource);
  global.SetValue("thisAct", actTable);
  {
    Sqrat::StackGuard guard(v);
    global.Push(v);
    actTable.Push(v);
    sq_setdelegate(v, -2);
  }
  for (const char* slot : {"pl", "player"}) {
    Sqrat::StackGuard guard(v);
    actTable.Push(v);
    sq_pushstring(v, slot, -1);
    Sqrat::PushInstance<CActPlayer>(v, this, false);
    instances_.AddTop(v);
    sq_newslot(v, -3, SQFalse);
  }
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
  attached_ = false;
  Sqrat::StackGuard guard(vm_);
  scriptTable_.Push(vm_);
  sq_pushstring(vm_, actName_.c_str(), -1);
  sq_deleteslot(vm_, -2, SQFalse);
  return S_OK;
}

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

  if (startTimeMs >= 0) SetCurrentFrame(startTimeMs / Resolution());
  CAct* copy = loaded->Clone();
  if (!copy) return E_FAIL;
  // The copy whose scripts may be running right now (a restart from a callback) is destroyed only
  // when the outermost call has returned.
  if (stagedAct_) retiredActs_.push_back(std::move(stagedAct_));
  stagedAct_.reset(copy);
  PointActVariables(copy);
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
  for (int i = 0; i < static_cast<int>(copy->layers.size()); ++i) {
    CActLayer* layer = copy->layers[static_cast<std::size_t>(i)];
    if (!layer || layer->parentID >= 0) continue;
    layer->BindScript(actTable, global);
    if (!layer->keys.empty() && layer->keys.front()->layout) layer->keys.front()->layout->BindScript(layer);
  }
  CActScript::Setup(&copy->script, global);
  CallIfSet(loaded->script.Init);
  // The callbacks may end or restart the stage: walk the copy only while it is still the stage's.
  for (std::size_t i = 0; stagedAct_.get() == copy && i < copy->layers.size(); ++i)
    if (CActLayer* layer = copy->layers[i]) CallIfSet(layer->script.Init);
  LeaveCallbacks();
  return S_OK;
}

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
  timeMs = static_cast<std::int32_t>(static_cast<std::int64_t>(frame) * Resolution());
  if (failed == n) return S_OK;
  if (failed + finished == n && n > 0) {
    if (!act->loop) return E_FAIL;
    // A restart that has ended again at frame 0 (keyless layers) stays there for this tick.
    return mayRestart ? SetFrame(0, false) : S_OK;
  }
  return S_OK;
}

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
  if (handshake_ == 1) {
    ScopedLock device(g_GraphicsDevice.DeviceLock());
    ScopedLock layers(layerLock_);
    deferredLayers_.clear();
    handshake_ = 2;
  }
  HRESULT result = S_OK;
  if (wakeTime < timeGetTime()) {
    EnterCallbacks();
    CAct* copy = stagedAct_.get();
    CallIfSet(copy->script.Update);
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

CActKey* CActPlayer::GetActiveKey(int index) const {
  const CActLayer* layer = GetLayer(index);
  if (!layer) return nullptr;
  const std::int32_t frame = timeMs / Resolution();
  for (CActKey* key : layer->keys)
    if (key && key->Holds(frame)) return key;
  return nullptr;
}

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

void CActPlayer::DeferLayerDeletion(std::shared_ptr<CActLayer> layer) {
  ScopedLock layers(layerLock_);
  deferredLayers_.push_back(std::move(layer));
  handshake_ = 0;
}

HRESULT CActPlayer::PrepareDraw() {
  if (suspended) return S_OK;
  ScopedLock device(g_GraphicsDevice.DeviceLock());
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
    for (int i = static_cast<int>(act->layers.size()) - 1; i >= 0; --i) {
      CActLayer* layer = GetLayer(i);
      if (!layer || !layer->visible) continue;
      bool shown = true;
      if (layer->layerID != act->templateLayerID)
        for (const CActLayer* p = layer->parent; p && shown; p = p->parent) shown = p->visible;
      if (!shown) continue;
      CActKey* key = GetActiveKey(i);
      if (!key || !key->layout) continue;
      drawables_.push_back({layer->SelfHandle(), key->layout});
      if (FAILED(key->layout->Update())) result = E_FAIL;
    }
  }
  const DWORD t0 = timeGetTime();
  {
    ScopedLock drawSide(drawSideLock_);
    commandSprites_.resize(drawCommands_.size());
    for (std::size_t i = 0; i < drawCommands_.size(); ++i) {
      CommandSprite& element = commandSprites_[i];
      const BlitCommand& c = drawCommands_[i];
      element.command = c;
      if (c.kind != BlitCommand::kBlit) continue;
      CSpriteEx& s = element.sprite;
      s.InitQuad(c.texture, c.srcX, c.srcY, c.srcWidth, c.srcHeight);
      s.ResetTransform();
      s.ScaleXAbout(0.0f, c.srcWidth != 0 ? static_cast<float>(c.dstWidth) / static_cast<float>(c.srcWidth) : 1.0f);
      s.ScaleYAbout(0.0f, c.srcHeight != 0 ? static_cast<float>(c.dstHeight) / static_cast<float>(c.srcHeight) : 1.0f);
      s.ScaleZAbout(0.0f, 1.0f);
      const float scaled = c.alpha * 255.0f;
      const std::uint32_t a = scaled >= 255.0f ? 255u : scaled <= 0.0f ? 0u : static_cast<std::uint32_t>(scaled);
      s.SetColor((a << 24) | 0x00FFFFFFu);
    }
  }
  if (timeGetTime() - t0 > 1) OutputDebugStringA("CSpriteEx is too slow.\n");
  return result;
}

void CActPlayer::DrawCommand(CommandSprite& element, float x, float y, std::size_t extra) {
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  const BlitCommand& c = element.command;
  SetBlendRenderStates(device, c.blend);
  if (c.kind == BlitCommand::kBlit) {
    element.sprite.DrawAt(x + c.x, y + c.y);
  } else {
    if (extra == 0) {
      g_Renderer.DrawLine(c.color, x + c.x, y + c.y, x + c.endX, y + c.endY);
    } else {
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
}

void CActPlayer::DrawBatches(float x, float y, bool negativePass) {
  for (const CommandBatch& b : SplitCommandBatches(commandSprites_))
    if (b.firstNegative == negativePass) DrawCommand(commandSprites_[b.first], x, y, b.count - 1);
}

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
  // Held for the whole render: a script deleting the resource meanwhile cannot free its texture.
  const std::shared_ptr<CActResource> target = renderTarget_.lock();
  const auto* targetImage = dynamic_cast<const CActResource2D*>(target.get());
  const bool intoTarget = targetImage && targetImage->texture != 0;
  if (intoTarget) {
    g_Renderer.SetRenderTargetAt(0, targetImage->texture);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    verticalOffset = 0.0f;
  }
  HRESULT result = S_OK;
  if (act->visible) {
    const float x = act->offsetX;
    const float y = act->offsetY + verticalOffset;
    DrawBatches(x, y, true);
    for (CActResource* resource : act->resources)
      if (resource) resource->Capture();
    {
      ScopedLock layers(layerLock_);
      for (const DrawableEntry& entry : drawables_)
        if (FAILED(entry.layout->Draw(x, y))) result = E_FAIL;
    }
    DrawBatches(x, y, false);
  }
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
