// Camera animations ("CAMT" files): the cameras of a cut scene with named key curves and
// string properties, and the switch lists that say which camera is active when. The movie
// player fills a set once per movie and reads it on the game thread; curves are shared by
// shared pointer and never change after loading.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/io/bounded_reader.h"
#include "model/anim/curve_element.h"
#include "model/anim/curve_key.h"
#include "platform/d3dx9.h"

struct CameraAnimation {
  // Replaces all contents; false on a damaged record, an unknown class id, a curve that does not
  // read, or an object that is not a curve. Curves read before a failure stay.
  bool Read(BoundedReader& stream, std::uint32_t version);
  // Recomputes the key-list pointers and the six numbers from `curves` and `properties`;
  // a property whose text is not a decimal number leaves its field at the default.
  void Bind();

  std::map<std::string, std::shared_ptr<ICurveElement>> curves;
  std::string name = "Camera";
  std::map<std::string, std::string> properties;
  // First key lists of "Translate", "Rotate", "Scale" and "FV" (degrees); null when the curve
  // is missing or has another value type. Valid until the camera is read again or destroyed.
  TCurveKey<D3DXVECTOR3>* translateKeys = nullptr;
  TCurveKey<D3DXQUATERNION>* rotateKeys = nullptr;
  TCurveKey<D3DXVECTOR3>* scaleKeys = nullptr;
  TCurveKey<float>* fovKeys = nullptr;
  float upVector[3] = {1, 0, 0};
  float focalLength = 1.0f;
  float nearPlane = 0.0f;
  float farPlane = 65535.0f;
};

struct CameraAnimationSet {
  // Reads the body after the skipped block; false on the first failure, with the set partly filled.
  bool Read(BoundedReader& stream, std::uint32_t version);

  std::vector<CameraAnimation> cameras;  // camera number c (1-based) is cameras[c - 1]
  std::uint32_t auxWord = 0;
  // Value at a time: the 1-based number of the active camera, 0 or less for none.
  std::vector<TCurveKey<std::int32_t>> switchLists;
  std::uint32_t takeCount = 0;
  std::vector<std::uint32_t> takeLengths;
  std::map<std::string, std::uint32_t> takeIndexByName;  // a name given twice keeps the later index
};

// The camera a switch value names, or null: values outside 1 to the camera count name none.
const CameraAnimation* CameraForSwitchValue(const CameraAnimationSet& set, std::int32_t value);

// False for a null name, an unreadable file, a wrong magic or version, or a damaged file; `set`
// then keeps what it held. On success `set` holds exactly the file's contents.
bool LoadCameraAnimation(CameraAnimationSet& set, const char* fileName);
bool ParseCameraAnimation(CameraAnimationSet& set, const void* bytes, std::size_t size);

// A property value as a number: the whole text must be a decimal number.
bool ParseDecimalFloat(const std::string& text, float& out);
