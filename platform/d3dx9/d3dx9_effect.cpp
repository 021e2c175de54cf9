// Effects over our own effect text: the parameter store behind D3DX-style handles, the passes'
// programs compiled on the device, and Begin/BeginPass/End applying and restoring pass states.
// Numeric parameters live in constant registers, given out in effect order and shared by both
// stages; a pass uploads them all at BeginPass and the changed ones at CommitChanges.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "d3dx9_buffer.h"
#include "d3dx9_effect_file.h"
#include "platform/com_object.h"

namespace {

using orv::fx::Annotation;
using orv::fx::File;
using orv::fx::Parameter;
using orv::fx::Pass;
using orv::fx::StateSetting;
using orv::fx::Technique;

// Size of each stage's constant register file. StageSource repeats these two numbers as literals
// and the parser caps array lengths at 256, so the places must change together.
constexpr int kVertexRegisters = 256;
constexpr int kPixelRegisters = 224;


// A shader function blob as the device reads it: tag, byte size, sampler names, GLSL.
std::vector<DWORD> MakeBlob(const std::vector<std::string>& samplers, const std::string& source) {
  // Each sampler name and the source get their own terminating zero, because
  // D3DXGetShaderInputSemantics steps over the names with memchr and then finds the end of the
  // source the same way.
  std::string body;
  for (const std::string& s : samplers) body += s + '\0';
  body += source + '\0';
  // Three header words, then the text rounded up to whole DWORDs with zero padding. Sampler "A"
  // with source "xy" makes 5 bytes of text, so 2 DWORDs, 5 in all, and a stored byte size of 20.
  std::vector<DWORD> blob(3 + (body.size() + 3) / 4, 0);
  blob[0] = ORV_SHADER_TAG;
  blob[1] = static_cast<DWORD>(blob.size() * 4);
  blob[2] = static_cast<DWORD>(samplers.size());
  std::memcpy(&blob[3], body.data(), body.size());
  return blob;
}

// Built in two steps: the constructor lays out handles, registers and default values, then Compile
// must succeed before any pass is begun or described, since programs_ stays empty until then.
// Setters only change the CPU-side copy in values_ and textures_; the device sees it through
// Upload, which BeginPass and CommitChanges call.
class Effect final : public ID3DXEffect {
 public:
  // Handles are the addresses of the names inside file_, so file_ is moved in first and its
  // vectors and names must not change afterwards. Growing a vector or assigning a name would leave
  // handles_ and its annotation pointers dangling.
  Effect(IDirect3DDevice9* device, File file) : device_(device), file_(std::move(file)) {
    device_->AddRef();
    values_.resize(file_.parameters.size());
    textures_.assign(file_.parameters.size(), nullptr);
    dirty_.assign(file_.parameters.size(), true);
    // A register of -1 marks a parameter that takes no constant register, such as a texture or a
    // sampler.
    registers_.assign(file_.parameters.size(), -1);
    for (size_t i = 0; i < file_.parameters.size(); ++i) {
      Parameter& p = file_.parameters[i];
      handles_[p.name.c_str()] = {Kind::Parameter, i, 0, nullptr};
      for (Annotation& a : p.annotations) handles_[a.name.c_str()] = {Kind::Annotation, i, 0, &a};
      if (!p.IsNumeric()) continue;
      // Registers are handed out one after another without gaps: a float4x4 declared first takes 0
      // to 3, and a float3 after it takes register 4.
      registers_[i] = registerCount_;
      registerCount_ += static_cast<int>(orv::fx::RegisterCount(p));
      values_[i].assign(orv::fx::RegisterCount(p) * 4, 0.0f);
      // Defaults go through the same path as the setters, so int and bool defaults get the same
      // conversion as later values.
      WritePacked(i, p.defaults.data(), p.defaults.size());
    }
    for (size_t t = 0; t < file_.techniques.size(); ++t) {
      Technique& technique = file_.techniques[t];
      handles_[technique.name.c_str()] = {Kind::Technique, t, 0, nullptr};
      for (Annotation& a : technique.annotations) handles_[a.name.c_str()] = {Kind::Annotation, t, 0, &a};
      for (size_t p = 0; p < technique.passes.size(); ++p) {
        handles_[technique.passes[p].name.c_str()] = {Kind::Pass, t, p, nullptr};
        for (Annotation& a : technique.passes[p].annotations) handles_[a.name.c_str()] = {Kind::Annotation, t, p, &a};
      }
    }
    // The first technique is current from the start, so Begin works without a call to
    // SetTechnique.
    if (!file_.techniques.empty()) technique_ = 0;
  }

  // Writes and compiles every pass's programs; false with the messages in *error.
  bool Compile(const std::vector<std::string>& macros, std::string* error) {
    // Vertex programs must be able to reach every parameter. Pixel programs have fewer registers,
    // so for them StageSource and Upload leave out what lies beyond.
    if (registerCount_ > kVertexRegisters) {
      *error = "the parameters need " + std::to_string(registerCount_) + " constant registers, programs have " +
               std::to_string(kVertexRegisters);
      return false;
    }
    std::map<std::string, size_t> made;  // identical sources share one shader
    for (const Technique& technique : file_.techniques) {
      programs_.emplace_back();
      for (const Pass& pass : technique.passes) {
        Programs programs;
        for (int pixel = 0; pixel < 2; ++pixel) {
          const orv::fx::Stage& stage = pixel ? pass.pixel : pass.vertex;
          // A stage the pass doesn't set keeps the index -1, and BeginPass then sets a null shader
          // for it.
          if (!stage.present) continue;
          const std::string source = orv::fx::StageSource(file_, pass, pixel != 0, registers_, macros);
          // The stage digit in front keeps a vertex and a pixel program with the same text apart.
          // Sampler names need no place in the key because StageSource writes them into the
          // source.
          const std::string key = std::to_string(pixel) + source;
          auto found = made.find(key);
          if (found == made.end()) {
            Compiled c;
            c.blob = MakeBlob(pixel ? stage.samplers : std::vector<std::string>{}, source);
            const HRESULT hr = pixel ? device_->CreatePixelShader(c.blob.data(), &c.pixel)
                                     : device_->CreateVertexShader(c.blob.data(), &c.vertex);
            // Shaders made so far are already in compiled_, so after a failure the destructor
            // releases them; the failed one is never stored.
            if (FAILED(hr)) {
              *error = "line " + std::to_string(pass.line) + ": pass " + pass.name + ": the " +
                       (pixel ? "pixel" : "vertex") + " program " + stage.block + " does not compile";
              return false;
            }
            compiled_.push_back(std::move(c));
            // Programs refer to shaders by index, not by pointer, because compiled_ may move its
            // elements as it grows.
            found = made.emplace(key, compiled_.size() - 1).first;
          }
          (pixel ? programs.pixel : programs.vertex) = static_cast<int>(found->second);
        }
        // Keeps programs_[t][p] parallel to techniques[t].passes[p]; the lookups in BeginPass and
        // GetPassDesc rely on it, so a pass without any program still gets an entry.
        programs_.back().push_back(programs);
      }
    }
    return true;
  }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    return OrvQueryInterface(this, riid, object, {{&IID_IUnknown, static_cast<IUnknown*>(this)}});
  }
  ULONG AddRef() override { return refs_.Add(); }
  ULONG Release() override {
    bool held = false;
    const ULONG left = refs_.Drop(&held);
    if (held && left == 0) delete this;
    return left;
  }

  // Textures are what the device must get back before a reset: they are let go here and read as
  // unset until the program sets them again. Everything else survives; OnResetDevice resends it.
  HRESULT OnLostDevice() override {
    for (auto& t : textures_)
      if (t) {
        t->Release();
        t = nullptr;
      }
    return D3D_OK;
  }
  HRESULT OnResetDevice() override {
    // This only marks the values. They reach the device with the next BeginPass or CommitChanges.
    std::fill(dirty_.begin(), dirty_.end(), true);
    return D3D_OK;
  }

  HRESULT GetDesc(D3DXEFFECT_DESC* desc) override {
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = {};
    // The strings in this and the other descriptions belong to the effect and die with it.
    desc->Creator = file_.name.c_str();
    desc->Parameters = static_cast<UINT>(file_.parameters.size());
    desc->Techniques = static_cast<UINT>(file_.techniques.size());
    desc->Functions = static_cast<UINT>(compiled_.size());
    return D3D_OK;
  }

  D3DXHANDLE GetParameter(D3DXHANDLE parent, UINT index) override {
    // Parameters have no members or elements of their own here, so any parent handle is refused.
    if (parent || index >= file_.parameters.size()) return nullptr;
    return file_.parameters[index].name.c_str();
  }
  D3DXHANDLE GetParameterByName(D3DXHANDLE parent, LPCSTR name) override {
    if (parent || !name) return nullptr;
    // Returns the address of the stored name rather than the caller's pointer: only that address
    // is a key in handles_, so later calls avoid the search by name.
    for (const Parameter& p : file_.parameters)
      if (p.name == name) return p.name.c_str();
    return nullptr;
  }
  D3DXHANDLE GetParameterBySemantic(D3DXHANDLE parent, LPCSTR semantic) override {
    if (parent || !semantic) return nullptr;
    // D3DX matches semantics without regard to case.
    for (const Parameter& p : file_.parameters)
      if (!p.semantic.empty() && SDL_strcasecmp(p.semantic.c_str(), semantic) == 0) return p.name.c_str();
    return nullptr;
  }
  HRESULT GetParameterDesc(D3DXHANDLE parameter, D3DXPARAMETER_DESC* desc) override {
    const Parameter* p = ParameterOf(parameter);
    if (!p || !desc) return D3DERR_INVALIDCALL;
    *desc = {};
    desc->Name = p->name.c_str();
    desc->Semantic = p->semantic.empty() ? nullptr : p->semantic.c_str();
    desc->Class = p->cls;
    desc->Type = p->type;
    desc->Rows = p->rows;
    desc->Columns = p->columns;
    desc->Elements = p->elements;
    desc->Annotations = static_cast<UINT>(p->annotations.size());
    // The size is that of the packed form GetValue and SetValue use, not of the registers: one
    // float4x3 is 4 * 3 * 4 = 48 bytes although it fills four registers of 16.
    desc->Bytes = p->IsNumeric() ? p->rows * p->columns * p->Count() * 4 : static_cast<UINT>(sizeof(void*));
    return D3D_OK;
  }

  D3DXHANDLE GetTechnique(UINT index) override {
    return index < file_.techniques.size() ? file_.techniques[index].name.c_str() : nullptr;
  }
  D3DXHANDLE GetTechniqueByName(LPCSTR name) override {
    // TechniqueOf compares text when the pointer is no known handle, so a plain name works here.
    const int t = TechniqueOf(name);
    return t < 0 ? nullptr : file_.techniques[t].name.c_str();
  }
  HRESULT GetTechniqueDesc(D3DXHANDLE technique, D3DXTECHNIQUE_DESC* desc) override {
    const int t = TechniqueOf(technique);
    if (t < 0 || !desc) return D3DERR_INVALIDCALL;
    desc->Name = file_.techniques[t].name.c_str();
    desc->Passes = static_cast<UINT>(file_.techniques[t].passes.size());
    desc->Annotations = static_cast<UINT>(file_.techniques[t].annotations.size());
    return D3D_OK;
  }
  D3DXHANDLE GetPass(D3DXHANDLE technique, UINT index) override {
    const int t = TechniqueOf(technique);
    if (t < 0 || index >= file_.techniques[t].passes.size()) return nullptr;
    return file_.techniques[t].passes[index].name.c_str();
  }
  D3DXHANDLE GetPassByName(D3DXHANDLE technique, LPCSTR name) override {
    const int t = TechniqueOf(technique);
    if (t < 0 || !name) return nullptr;
    for (const Pass& p : file_.techniques[t].passes)
      if (p.name == name) return p.name.c_str();
    return nullptr;
  }
  HRESULT GetPassDesc(D3DXHANDLE pass, D3DXPASS_DESC* desc) override {
    // Unlike parameters and techniques, a pass is found by its handle only, because pass names
    // need to be unique just within one technique.
    const Ref* r = Find(pass);
    if (!r || r->kind != Kind::Pass || !desc) return D3DERR_INVALIDCALL;
    const Pass& p = file_.techniques[r->index].passes[r->sub];
    const Programs& programs = programs_[r->index][r->sub];
    desc->Name = p.name.c_str();
    desc->Annotations = static_cast<UINT>(p.annotations.size());
    // The blob stays owned by the effect and may be shared by several passes, so callers must
    // neither change it nor keep it past the effect's life.
    desc->pVertexShaderFunction = programs.vertex < 0 ? nullptr : compiled_[programs.vertex].blob.data();
    desc->pPixelShaderFunction = programs.pixel < 0 ? nullptr : compiled_[programs.pixel].blob.data();
    return D3D_OK;
  }

  D3DXHANDLE GetAnnotation(D3DXHANDLE object, UINT index) override {
    const std::vector<Annotation>* list = AnnotationsOf(object);
    if (!list || index >= list->size()) return nullptr;
    return (*list)[index].name.c_str();
  }
  D3DXHANDLE GetAnnotationByName(D3DXHANDLE object, LPCSTR name) override {
    const std::vector<Annotation>* list = AnnotationsOf(object);
    if (!list || !name) return nullptr;
    for (const Annotation& a : *list)
      if (a.name == name) return a.name.c_str();
    return nullptr;
  }
  HRESULT GetString(D3DXHANDLE object, LPCSTR* text) override {
    const Ref* r = Find(object);
    if (!r || r->kind != Kind::Annotation || r->annotation->type != D3DXPT_STRING || !text) return D3DERR_INVALIDCALL;
    *text = r->annotation->text.c_str();
    return D3D_OK;
  }

  HRESULT GetValue(D3DXHANDLE parameter, void* data, UINT bytes) override {
    if (!data) return D3DERR_INVALIDCALL;
    const Ref* r = Find(parameter);
    // Annotations are tried first because IndexOf returns -1 for their handles. They can be read
    // here, but the setters refuse them.
    if (r && r->kind == Kind::Annotation) {
      const Annotation& a = *r->annotation;
      // A larger buffer than needed is accepted and the rest is left untouched; a smaller one is
      // refused before anything is written.
      if (a.type == D3DXPT_STRING || bytes < a.values.size() * 4) return D3DERR_INVALIDCALL;
      for (size_t k = 0; k < a.values.size(); ++k) StoreAs(a.type, a.values[k], static_cast<char*>(data) + 4 * k);
      return D3D_OK;
    }
    const int i = IndexOf(parameter);
    if (i < 0) return D3DERR_INVALIDCALL;
    const Parameter& p = file_.parameters[i];
    if (!p.IsNumeric()) {
      if (bytes < sizeof(void*)) return D3DERR_INVALIDCALL;
      std::memcpy(data, &textures_[i], sizeof(void*));
      // The caller gets its own reference and must release it, as with GetTexture.
      if (textures_[i]) textures_[i]->AddRef();
      return D3D_OK;
    }
    const size_t total = static_cast<size_t>(p.rows) * p.columns * p.Count();
    if (bytes < total * 4) return D3DERR_INVALIDCALL;
    // Slot skips the unused register components, so the caller gets the values tightly packed: a
    // float3x3 comes back as 9 values although its registers hold 12.
    for (size_t k = 0; k < total; ++k) StoreAs(p.type, values_[i][Slot(p, k)], static_cast<char*>(data) + 4 * k);
    return D3D_OK;
  }
  HRESULT GetTexture(D3DXHANDLE parameter, IDirect3DBaseTexture9** texture) override {
    const int i = IndexOf(parameter);
    if (i < 0 || file_.parameters[i].IsNumeric() || !texture) return D3DERR_INVALIDCALL;
    *texture = textures_[i];
    if (*texture) (*texture)->AddRef();
    return D3D_OK;
  }

  // Raw bytes in the parameter's own packing (rows x columns per element); a texture parameter
  // takes a texture pointer.
  HRESULT SetValue(D3DXHANDLE parameter, const void* data, UINT bytes) override {
    const int i = IndexOf(parameter);
    if (i < 0 || !data) return D3DERR_INVALIDCALL;
    const Parameter& p = file_.parameters[i];
    if (!p.IsNumeric()) {
      // A texture needs exactly one pointer's worth of bytes, whereas numeric data may be shorter
      // than the parameter and then changes only its beginning.
      if (bytes != sizeof(void*)) return D3DERR_INVALIDCALL;
      IDirect3DBaseTexture9* texture = nullptr;
      std::memcpy(&texture, data, sizeof texture);
      return SetTexture(parameter, texture);
    }
    // Bytes beyond the last whole group of four are ignored: 10 bytes give two values.
    std::vector<float> floats(bytes / 4);
    for (size_t k = 0; k < floats.size(); ++k) {
      const char* at = static_cast<const char*>(data) + 4 * k;
      if (p.type == D3DXPT_FLOAT) {
        std::memcpy(&floats[k], at, 4);
      } else {
        // Int and bool parameters arrive as 32-bit integers and are kept as floats, since constant
        // registers hold floats. Any nonzero bool becomes 1.
        int v = 0;
        std::memcpy(&v, at, 4);
        floats[k] = static_cast<float>(p.type == D3DXPT_BOOL ? v != 0 : v);
      }
    }
    return WritePacked(i, floats.data(), floats.size()) ? D3D_OK : D3DERR_INVALIDCALL;
  }
  HRESULT SetFloat(D3DXHANDLE parameter, FLOAT value) override { return SetFloatArray(parameter, &value, 1); }
  HRESULT SetFloatArray(D3DXHANDLE parameter, const FLOAT* values, UINT count) override {
    const int i = IndexOf(parameter);
    // A null array is accepted only with a count of zero, which changes no value.
    if (i < 0 || (!values && count)) return D3DERR_INVALIDCALL;
    return WritePacked(i, values, count) ? D3D_OK : D3DERR_INVALIDCALL;
  }
  HRESULT SetInt(D3DXHANDLE parameter, INT value) override {
    // The value travels as a float, so integers are exact only up to 16777216 in magnitude;
    // 16777217 is stored as 16777216.
    const float f = static_cast<float>(value);
    return SetFloatArray(parameter, &f, 1);
  }
  // The vector's first columns components; a scalar takes x.
  HRESULT SetVector(D3DXHANDLE parameter, const D3DXVECTOR4* vector) override {
    const int i = IndexOf(parameter);
    // Texture and sampler parameters get past this test, but WritePacked turns them down. For an
    // array of vectors only the first element is written.
    if (i < 0 || !vector || file_.parameters[i].cls == D3DXPC_MATRIX_ROWS) return D3DERR_INVALIDCALL;
    const float v[4] = {vector->x, vector->y, vector->z, vector->w};
    return WritePacked(i, v, file_.parameters[i].columns) ? D3D_OK : D3DERR_INVALIDCALL;
  }
  HRESULT SetMatrix(D3DXHANDLE parameter, const D3DXMATRIX* matrix) override {
    return SetMatrixArray(parameter, matrix, 1);
  }
  HRESULT SetMatrixArray(D3DXHANDLE parameter, const D3DXMATRIX* matrices, UINT count) override {
    const int i = IndexOf(parameter);
    if (i < 0 || !matrices) return D3DERR_INVALIDCALL;
    const Parameter& p = file_.parameters[i];
    // Fewer matrices than the array holds are fine; the remaining elements keep their values.
    if (p.cls != D3DXPC_MATRIX_ROWS || count > p.Count()) return D3DERR_INVALIDCALL;
    std::vector<float> packed;
    // Takes the upper left rows x columns part of each 4x4 matrix in row order. For a float4x3 the
    // fourth column is dropped, leaving 12 values per matrix.
    for (UINT e = 0; e < count; ++e)
      for (UINT r = 0; r < p.rows; ++r)
        for (UINT c = 0; c < p.columns; ++c) packed.push_back(matrices[e].m[r][c]);
    return WritePacked(i, packed.data(), packed.size()) ? D3D_OK : D3DERR_INVALIDCALL;
  }
  HRESULT SetTexture(D3DXHANDLE parameter, IDirect3DBaseTexture9* texture) override {
    const int i = IndexOf(parameter);
    if (i < 0) return D3DERR_INVALIDCALL;
    const D3DXPARAMETER_TYPE type = file_.parameters[i].type;
    // Samplers are refused as well: a texture is set on the texture parameter, and Upload follows
    // the sampler's reference to it.
    if (type != D3DXPT_TEXTURE && type != D3DXPT_TEXTURE2D && type != D3DXPT_TEXTURECUBE) return D3DERR_INVALIDCALL;
    // The new reference is taken before the old one is dropped, so that setting the same texture
    // again can't destroy it in between.
    if (texture) texture->AddRef();
    if (textures_[i]) textures_[i]->Release();
    textures_[i] = texture;
    dirty_[i] = true;
    return D3D_OK;
  }

  HRESULT SetTechnique(D3DXHANDLE technique) override {
    const int t = TechniqueOf(technique);
    // BeginPass and Upload index through technique_, so it must not change between Begin and End.
    if (t < 0 || begun_) return D3DERR_INVALIDCALL;
    technique_ = t;
    return D3D_OK;
  }
  D3DXHANDLE GetCurrentTechnique() override {
    return technique_ < 0 ? nullptr : file_.techniques[technique_].name.c_str();
  }

  HRESULT Begin(UINT* passes, DWORD flags) override {
    if (technique_ < 0 || begun_) return D3DERR_INVALIDCALL;
    begun_ = true;
    const Technique& t = file_.techniques[technique_];
    if (passes) *passes = static_cast<UINT>(t.passes.size());
    saved_ = Saved{};
    // The flag leaves saved_.active false, and End then restores nothing: every state the passes
    // set stays on the device.
    if (flags & D3DXFX_DONOTSAVESTATE) return D3D_OK;
    saved_.active = true;
    // Each Get call on a shader or texture adds a reference, which End gives back.
    device_->GetVertexShader(&saved_.vertex);
    device_->GetPixelShader(&saved_.pixel);
    // Covers the states of every pass up front, before any pass has changed them. Shader constants
    // are not saved, so they keep the effect's values after End.
    for (const Pass& pass : t.passes) {
      for (const StateSetting& s : pass.states)
        if (!saved_.render.count(s.state)) {
          DWORD value = 0;
          device_->GetRenderState(static_cast<D3DRENDERSTATETYPE>(s.state), &value);
          saved_.render[s.state] = value;
        }
      for (size_t stage = 0; stage < pass.pixel.samplers.size(); ++stage) {
        // The name is a string of the pass, not a handle, so this finds the sampler by text. The
        // parser's Check has made sure that it exists, hence no null test.
        const Parameter* sampler = ParameterOf(pass.pixel.samplers[stage].c_str());
        // A stage used by several passes is read only once; a second read would overwrite the
        // entry and lose track of one reference.
        if (!saved_.textures.count(static_cast<DWORD>(stage))) {
          IDirect3DBaseTexture9* texture = nullptr;
          device_->GetTexture(static_cast<DWORD>(stage), &texture);
          saved_.textures[static_cast<DWORD>(stage)] = texture;
        }
        for (const StateSetting& s : sampler->samplerStates) {
          const auto key = std::make_pair(static_cast<DWORD>(stage), s.state);
          if (saved_.samplers.count(key)) continue;
          DWORD value = 0;
          device_->GetSamplerState(key.first, static_cast<D3DSAMPLERSTATETYPE>(s.state), &value);
          saved_.samplers[key] = value;
        }
      }
    }
    return D3D_OK;
  }

  HRESULT BeginPass(UINT index) override {
    // Passes don't nest: EndPass has to come before the next BeginPass.
    if (!begun_ || pass_ >= 0 || index >= file_.techniques[technique_].passes.size()) return D3DERR_INVALIDCALL;
    pass_ = static_cast<int>(index);
    const Pass& pass = file_.techniques[technique_].passes[index];
    const Programs& programs = programs_[technique_][index];
    device_->SetVertexShader(programs.vertex < 0 ? nullptr : compiled_[programs.vertex].vertex);
    device_->SetPixelShader(programs.pixel < 0 ? nullptr : compiled_[programs.pixel].pixel);
    // States set by an earlier pass and not mentioned by this one stay in force, because EndPass
    // restores nothing.
    for (const StateSetting& s : pass.states)
      device_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(s.state), s.value);
    // A sampler's position in the pass's list is its texture stage. StageSource names its uniform
    // with the same number and MakeBlob stores the names in the same order, so the three must
    // agree.
    for (size_t stage = 0; stage < pass.pixel.samplers.size(); ++stage) {
      const Parameter* sampler = ParameterOf(pass.pixel.samplers[stage].c_str());
      for (const StateSetting& s : sampler->samplerStates)
        device_->SetSamplerState(static_cast<DWORD>(stage), static_cast<D3DSAMPLERSTATETYPE>(s.state), s.value);
    }
    // Everything is sent whatever the dirty flags say, since other effects may have written the
    // same registers in the meantime.
    Upload(true);
    return D3D_OK;
  }
  HRESULT CommitChanges() override {
    if (pass_ < 0) return D3DERR_INVALIDCALL;
    Upload(false);
    return D3D_OK;
  }
  HRESULT EndPass() override {
    if (pass_ < 0) return D3DERR_INVALIDCALL;
    pass_ = -1;
    return D3D_OK;
  }
  HRESULT End() override {
    if (!begun_) return D3DERR_INVALIDCALL;
    // An EndPass that was left out is made up for here, so the next Begin can start a pass again.
    pass_ = -1;
    begun_ = false;
    if (!saved_.active) return D3D_OK;
    for (const auto& [state, value] : saved_.render)
      device_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), value);
    for (const auto& [key, value] : saved_.samplers)
      device_->SetSamplerState(key.first, static_cast<D3DSAMPLERSTATETYPE>(key.second), value);
    for (auto& [stage, texture] : saved_.textures) {
      // The device takes its own reference to what it is given, so the one kept since Begin can go
      // right after.
      device_->SetTexture(stage, texture);
      if (texture) texture->Release();
    }
    device_->SetVertexShader(saved_.vertex);
    device_->SetPixelShader(saved_.pixel);
    if (saved_.vertex) saved_.vertex->Release();
    if (saved_.pixel) saved_.pixel->Release();
    // Saved has no destructor of its own that releases anything, so it may be cleared only after
    // the references above are given back.
    saved_ = Saved{};
    return D3D_OK;
  }

 private:
  enum class Kind { Parameter, Technique, Pass, Annotation };
  // What a handle stands for. index is the parameter or technique, sub the pass within the
  // technique, and annotation is set only for annotations; it points into file_ and owns nothing.
  struct Ref {
    Kind kind;
    size_t index, sub;
    Annotation* annotation;
  };
  // One shader on the device with the blob it was made from; only the pointer of its own stage is
  // set. Moving one just copies the pointers, and ~Effect releases them.
  struct Compiled {
    std::vector<DWORD> blob;
    IDirect3DVertexShader9* vertex = nullptr;
    IDirect3DPixelShader9* pixel = nullptr;
  };
  // Indices into compiled_ for one pass, with -1 for a stage that has no program.
  struct Programs {
    int vertex = -1, pixel = -1;
  };
  // The device state found by Begin: render states by state, sampler states by stage and state,
  // textures by stage. The raw pointers each hold a reference.
  struct Saved {
    bool active = false;
    IDirect3DVertexShader9* vertex = nullptr;
    IDirect3DPixelShader9* pixel = nullptr;
    std::map<DWORD, DWORD> render;
    std::map<std::pair<DWORD, DWORD>, DWORD> samplers;
    std::map<DWORD, IDirect3DBaseTexture9*> textures;
  };

  ~Effect() {
    // An effect dropped between Begin and End still puts the device state back. This and the
    // releases below need the device, so its reference goes last.
    if (begun_) End();
    OnLostDevice();
    for (Compiled& c : compiled_) {
      if (c.vertex) c.vertex->Release();
      if (c.pixel) c.pixel->Release();
    }
    device_->Release();
  }

  // Compares addresses, not text: the map's key is a bare pointer. Equal text at another address
  // is not found, which is why IndexOf and TechniqueOf go on to search by name.
  const Ref* Find(D3DXHANDLE handle) const {
    const auto found = handles_.find(handle);
    return found == handles_.end() ? nullptr : &found->second;
  }
  // A parameter handle, or a parameter's name in its place.
  int IndexOf(D3DXHANDLE handle) const {
    if (!handle) return -1;
    const Ref* r = Find(handle);
    // A known handle of another kind is refused at once. An annotation whose name equals a
    // parameter's is therefore never mistaken for the parameter.
    if (r) return r->kind == Kind::Parameter ? static_cast<int>(r->index) : -1;
    for (size_t i = 0; i < file_.parameters.size(); ++i)
      if (file_.parameters[i].name == handle) return static_cast<int>(i);
    return -1;
  }
  const Parameter* ParameterOf(D3DXHANDLE handle) const {
    const int i = IndexOf(handle);
    return i < 0 ? nullptr : &file_.parameters[i];
  }
  int TechniqueOf(D3DXHANDLE handle) const {
    if (!handle) return -1;
    const Ref* r = Find(handle);
    if (r) return r->kind == Kind::Technique ? static_cast<int>(r->index) : -1;
    for (size_t t = 0; t < file_.techniques.size(); ++t)
      if (file_.techniques[t].name == handle) return static_cast<int>(t);
    return -1;
  }
  const std::vector<Annotation>* AnnotationsOf(D3DXHANDLE handle) {
    const Ref* r = Find(handle);
    if (!r) {
      // For a plain name a parameter comes before a technique of the same name.
      if (const int i = IndexOf(handle); i >= 0) return &file_.parameters[i].annotations;
      if (const int t = TechniqueOf(handle); t >= 0) return &file_.techniques[t].annotations;
      return nullptr;
    }
    switch (r->kind) {
      case Kind::Parameter: return &file_.parameters[r->index].annotations;
      case Kind::Technique: return &file_.techniques[r->index].annotations;
      case Kind::Pass: return &file_.techniques[r->index].passes[r->sub].annotations;
      case Kind::Annotation: break;
    }
    return nullptr;
  }

  // Where the k-th value in the parameter's packing lives in its registers.
  static size_t Slot(const Parameter& p, size_t k) {
    // Each row starts a new register of four floats. In a float3x3, value 4 is row 1, column 1, so
    // slot 1 * 4 + 1 = 5. In an array of float4x3, value 12 opens element 1, which starts at
    // register 4, so slot 16.
    const size_t perElement = static_cast<size_t>(p.rows) * p.columns;
    const size_t element = k / perElement, within = k % perElement;
    return ((element * p.rows) + within / p.columns) * 4 + within % p.columns;
  }
  static void StoreAs(D3DXPARAMETER_TYPE type, float value, char* out) {
    if (type == D3DXPT_FLOAT) {
      std::memcpy(out, &value, 4);
    } else {
      // Bools leave as 32-bit integers too, 1 or 0, matching what SetValue reads.
      const int v = static_cast<int>(value);
      std::memcpy(out, &v, 4);
    }
  }
  // Values in the parameter's packing from its start; more than it holds is refused whole.
  bool WritePacked(size_t i, const float* values, size_t count) {
    const Parameter& p = file_.parameters[i];
    // Refusing before the loop keeps the old values intact. The limit also keeps Slot within
    // values_.
    if (!p.IsNumeric() || count > static_cast<size_t>(p.rows) * p.columns * p.Count()) return false;
    for (size_t k = 0; k < count; ++k) {
      float v = values[k];
      // Ints are cut toward zero, so 2.9 becomes 2, and bools become exactly 1 or 0; StoreAs and
      // the generated GLSL can then convert them back plainly.
      if (p.type == D3DXPT_INT) v = static_cast<float>(static_cast<int>(v));
      if (p.type == D3DXPT_BOOL) v = v != 0.0f ? 1.0f : 0.0f;
      values_[i][Slot(p, k)] = v;
    }
    dirty_[i] = true;
    return true;
  }

  // Sends the parameters (all, or the changed ones) and the current pass's textures.
  void Upload(bool all) {
    for (size_t i = 0; i < file_.parameters.size(); ++i) {
      if (!all && !dirty_[i]) continue;
      dirty_[i] = false;
      // Texture parameters have no register, so their flag is just cleared; the textures below are
      // bound again on each call anyway.
      if (registers_[i] < 0 || values_[i].empty()) continue;
      const int first = registers_[i], count = static_cast<int>(values_[i].size() / 4);
      device_->SetVertexShaderConstantF(static_cast<UINT>(first), values_[i].data(), static_cast<UINT>(count));
      // The pixel stage has fewer registers, so the tail is cut off. A float4x4 at register 222
      // sends only 2 registers there; one that starts at 224 or later sends none.
      const int pixelCount = std::min(count, kPixelRegisters - first);
      if (pixelCount > 0)
        device_->SetPixelShaderConstantF(static_cast<UINT>(first), values_[i].data(), static_cast<UINT>(pixelCount));
    }
    const Pass& pass = file_.techniques[technique_].passes[pass_];
    for (size_t stage = 0; stage < pass.pixel.samplers.size(); ++stage) {
      // Goes from the pass's sampler to the texture parameter it reads. A sampler that names no
      // texture, or one whose texture isn't set, unbinds its stage.
      const int texture = IndexOf(ParameterOf(pass.pixel.samplers[stage].c_str())->texture.c_str());
      device_->SetTexture(static_cast<DWORD>(stage), texture < 0 ? nullptr : textures_[texture]);
    }
  }

  OrvRefCount refs_;
  IDirect3DDevice9* device_;
  File file_;
  std::unordered_map<const char*, Ref> handles_;
  // Four floats per constant register for each numeric parameter, ready to send as they are; empty
  // for the others.
  std::vector<std::vector<float>> values_;
  std::vector<IDirect3DBaseTexture9*> textures_;
  // Set when a value changes and cleared once Upload has dealt with it, so CommitChanges can send
  // only what is new.
  std::vector<bool> dirty_;
  std::vector<int> registers_;
  int registerCount_ = 0;
  std::vector<Compiled> compiled_;
  std::vector<std::vector<Programs>> programs_;
  // Both are -1 when nothing is chosen. pass_ is at least 0 only between BeginPass and EndPass or
  // End.
  int technique_ = -1, pass_ = -1;
  bool begun_ = false;
  Saved saved_;
};

}  // namespace

HRESULT D3DXCreateEffect(IDirect3DDevice9* device, const void* data, UINT size, const D3DXMACRO* defines,
                         ID3DXInclude* include, DWORD flags, ID3DXEffectPool* pool, ID3DXEffect** effect,
                         ID3DXBuffer** errors) {
  (void)flags;
  if (errors) *errors = nullptr;
  if (!effect) return D3DERR_INVALIDCALL;
  *effect = nullptr;
  // Include handlers and effect pools are not supported, so passing either one is an error rather
  // than being ignored.
  if (!device || !data || include || pool) return D3DERR_INVALIDCALL;
  auto fail = [&](const std::string& message) {
    SDL_Log("d3dx9 stand-in: effect not created: %s", message.c_str());
    if (errors) {
      // The message is copied with its terminating zero, so the buffer can be read as a C string
      // and its size counts that zero.
      std::vector<char> text(message.begin(), message.end());
      text.push_back('\0');
      *errors = OrvNewD3DXBuffer(std::move(text));
    }
    return D3DERR_INVALIDCALL;
  };
  File file;
  std::string error;
  if (!orv::fx::Parse(std::string(static_cast<const char*>(data), size), &file, &error)) return fail(error);
  std::vector<std::string> macros;
  // The list ends at the first entry with a null name. Each macro becomes "NAME definition", which
  // StageSource puts after "#define "; a null definition leaves just the name and a space.
  for (const D3DXMACRO* m = defines; m && m->Name; ++m)
    macros.push_back(std::string(m->Name) + " " + (m->Definition ? m->Definition : ""));
  auto* made = new Effect(device, std::move(file));
  if (!made->Compile(macros, &error)) {
    // The destructor is private, so Release is the way to get rid of the half-built effect. It
    // also returns the shaders already made and the device reference.
    made->Release();
    return fail(error);
  }
  *effect = made;
  return D3D_OK;
}

// Reads back the inputs line that StageSource writes at the top of vertex programs. A null
// semantics array asks for the count alone. The incoming *count is not read as a capacity, so the
// array must have room for everything listed, at most 64 entries.
HRESULT D3DXGetShaderInputSemantics(const DWORD* function, D3DXSEMANTIC* semantics, UINT* count) {
  if (!function || !count) return D3DERR_INVALIDCALL;
  // The stored byte size must cover at least the three header words, 12 bytes, as the text begins
  // after them.
  if (function[0] != ORV_SHADER_TAG || function[1] < 12) return D3DERR_INVALIDCALL;
  const char* names = reinterpret_cast<const char*>(function + 3);
  const char* end = reinterpret_cast<const char*>(function) + function[1];
  // Skips the sampler names to reach the source. Each search is bounded by the blob's end, so a
  // missing terminator fails instead of running on.
  for (DWORD i = 0; i < function[2]; ++i) {
    const void* terminator = std::memchr(names, 0, static_cast<size_t>(end - names));
    if (!terminator) return D3DERR_INVALIDCALL;
    names = static_cast<const char*>(terminator) + 1;
  }
  const char* sourceEnd = static_cast<const char*>(std::memchr(names, 0, static_cast<size_t>(end - names)));
  if (!sourceEnd) return D3DERR_INVALIDCALL;
  const std::string source(names, sourceEnd);
  UINT found = 0;
  const std::string lead = "//inputs";
  // Pixel programs don't start with this line; for them the call succeeds with a count of zero.
  if (source.compare(0, lead.size(), lead) == 0) {
    size_t at = lead.size();
    const size_t lineEnd = source.find('\n');
    while (at < lineEnd && at < source.size()) {
      unsigned usage = 0, index = 0;
      int used = 0;
      // In "//inputs 0.0 5.1" the first round reads usage 0, index 0 and the second usage 5, index
      // 1. %n reports how many characters were read but isn't counted in sscanf's result, so a
      // full match gives 2.
      if (std::sscanf(source.c_str() + at, " %u.%u%n", &usage, &index, &used) != 2) break;
      if (found >= 64) return D3DERR_INVALIDCALL;
      if (semantics) semantics[found] = {usage, index};
      ++found;
      at += static_cast<size_t>(used);
    }
  }
  *count = found;
  return D3D_OK;
}
