// CAct: one Act document: its layers (all depths of the tree, in file order), the resources its
// layouts draw from, the Act script and the screen geometry the player uses. Read once from an
// "ACT1" file, its resources loaded, then cloned into a staging copy for each stage a player runs.
// The Act owns its layers and resources through their self handles and drops them on destruction.
// No lock of its own: it is read and loaded on the creating script's thread and used by the player
// under the player's locks and the device lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "act/doc/act_layer.h"
#include "act/doc/act_resource.h"
#include "act/doc/act_script.h"
#include "framework/property/property_binder.h"

class CAct : public NamespaceProperty::ISerializable {
 public:
  std::int32_t resolutionMs = 16;  // milliseconds per frame; always > 0 in a loaded Act
  std::int32_t screenWidth = 1280;
  std::int32_t screenHeight = 720;
  std::string stName = "act";
  std::string basePath;
  std::int32_t marginLeft = 128, marginTop = 128, marginRight = 128, marginBottom = 128;
  float offsetX = 0.0f, offsetY = 0.0f;
  bool visible = true;
  bool loop = true;
  CActScript script;
  bool deviceLost = false;
  std::int32_t canvasR = 255, canvasG = 255, canvasB = 255;
  std::vector<CActLayer*> layers;
  std::int32_t templateLayerID = -1;
  std::vector<CActResource*> resources;

  CAct() = default;
  ~CAct() override;
  CAct(const CAct&) = delete;
  CAct& operator=(const CAct&) = delete;

  bool Write(ByteWriter& stream) override;
  // The CAct record and everything nested in it. False on any failure, and then the Act holds no
  // layers or resources; a parentID cycle and a frame length of 0 or less are failures.
  bool Read(BoundedReader& stream, std::uint32_t version) override;
  // A new Act owned by the caller (canvas colour, template layer and base path at their defaults).
  CAct* Clone() const;
  bool LoadResources(const char* basePath);
  bool OnLostDevice();
  bool OnResetDevice();

  // Drops every layer and resource (their self handles) and empties both lists.
  void ReleaseChildren();

 private:
  bool ReadBody(BoundedReader& stream, std::uint32_t version);
};

// Reads an "ACT1" file into a freshly constructed Act.
bool LoadActFile(const char* name, CAct* act);
// The same from the bytes of a whole file: magic, version, the skipped block, the CAct record.
bool ReadActStream(BoundedReader& stream, CAct* act);
