// TUserData<T>: the property table of class T (named, typed members stored as property
// records) and the record layout: has-schema byte, schema block, values in name order.
// A table is shared by every object of its class and is not locked: records of one class are
// read by one thread at a time, and each schema block applied changes how later records read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "framework/io/bounded_reader.h"
#include "framework/io/byte_writer.h"
#include "framework/property/serializable.h"

// Type tags of schema blocks; tags 4 to 8, 10 and 11 are read and skipped by width only.
enum PropertyTag : std::uint32_t {
  kPropertyInt = 0,
  kPropertyFloat = 1,
  kPropertyBool = 2,
  kPropertyString = 3,
  kPropertyChar = 9,
  kPropertyPlaceholder = 12,
};
// Read-table indices: 0-11 read a value of that tag, 12-23 skip a value of tag (index - 12).
constexpr std::uint32_t kPropertyReadNothing = 24;

template <class V>
struct PropertyTagOf;
template <>
struct PropertyTagOf<std::int32_t> {
  static constexpr std::uint32_t value = kPropertyInt;
};
template <>
struct PropertyTagOf<float> {
  static constexpr std::uint32_t value = kPropertyFloat;
};
template <>
struct PropertyTagOf<bool> {
  static constexpr std::uint32_t value = kPropertyBool;
};
template <>
struct PropertyTagOf<std::string> {
  static constexpr std::uint32_t value = kPropertyString;
};
template <>
struct PropertyTagOf<char> {
  static constexpr std::uint32_t value = kPropertyChar;
};

// Consumes one stored value of `tag` (0 to 12) without keeping it.
bool SkipPropertyValue(BoundedReader& stream, std::uint32_t tag);

// Text forms of the member types, as the debug tools show and edit them. ToString never
// fails; FromString takes the whole text or nothing.
std::string PropertyToString(std::int32_t v);
std::string PropertyToString(float v);
std::string PropertyToString(bool v);
std::string PropertyToString(const std::string& v);
std::string PropertyToString(char v);
bool PropertyFromString(std::string_view text, std::int32_t& out);
bool PropertyFromString(std::string_view text, float& out);
bool PropertyFromString(std::string_view text, bool& out);
bool PropertyFromString(std::string_view text, std::string& out);
bool PropertyFromString(std::string_view text, char& out);

struct IUserData {
  virtual ~IUserData() = default;
  // Applies a schema block to the table; a bad tag or a block past the end changes nothing.
  virtual bool ReadSchema(BoundedReader& stream) = 0;
  virtual bool WriteSchema(ByteWriter& stream) = 0;
};

template <class T>
class TUserData : public IUserData {
 public:
  // One property of T. The base is the placeholder for a name a file stores but T lacks.
  struct TypeProperty {
    std::uint32_t typeTag = kPropertyPlaceholder;
    std::uint32_t readIndex = kPropertyReadNothing;

    virtual ~TypeProperty() = default;
    virtual bool QueryType(const std::type_info& type, void** out) {
      if (!out) return false;
      if (typeid(*this) == type) {
        *out = this;
        return true;
      }
      *out = nullptr;
      return false;
    }
    // `out` and `value` point to a value of the member's own type.
    virtual void Get(const T&, void*) const {}
    virtual void Set(T&, const void*) const {}
    virtual std::string ToString(const T&) const { return ""; }
    virtual bool FromString(T&, std::string_view) const { return false; }
    // Reads one value of the property's own tag into the member; false (member unchanged) on a short record.
    virtual bool ReadMember(T&, BoundedReader&) const { return true; }
    virtual void WriteMember(const T&, ByteWriter&) const {}
  };

  template <class V>
  struct TypePropertyClass : TypeProperty {
    explicit TypePropertyClass(V T::*m) : member(m) {
      this->typeTag = PropertyTagOf<V>::value;
      this->readIndex = this->typeTag;
    }
    void Get(const T& object, void* out) const override { *static_cast<V*>(out) = object.*member; }
    void Set(T& object, const void* value) const override { object.*member = *static_cast<const V*>(value); }
    std::string ToString(const T& object) const override { return PropertyToString(object.*member); }
    bool FromString(T& object, std::string_view text) const override {
      V v{};
      if (!PropertyFromString(text, v)) return false;
      object.*member = std::move(v);
      return true;
    }
    bool ReadMember(T& object, BoundedReader& stream) const override {
      V v{};
      bool ok;
      if constexpr (std::is_same_v<V, std::string>) {
        ok = stream.ReadString(v);
      } else if constexpr (std::is_same_v<V, bool>) {
        std::uint8_t b = 0;
        ok = stream.ReadU8(b);
        v = b != 0;
      } else {
        ok = stream.ReadValue(v);
      }
      if (ok) object.*member = std::move(v);
      return ok;
    }
    void WriteMember(const T& object, ByteWriter& stream) const override {
      if constexpr (std::is_same_v<V, std::string>) {
        stream.WriteString(object.*member);
      } else if constexpr (std::is_same_v<V, bool>) {
        stream.WriteU8(object.*member ? 1 : 0);
      } else {
        stream.WriteValue(object.*member);
      }
    }

    V T::*member;
  };

  // Byte-wise ascending name order: every walk (schema, values) goes in this order.
  using PropertyMap = std::map<std::string, std::shared_ptr<TypeProperty>>;

  template <class V>
  void AddProperty(const std::string& name, V T::*member) {
    properties_[name] = std::make_shared<TypePropertyClass<V>>(member);
  }
  void ClearProperties() { properties_.clear(); }
  const PropertyMap& Properties() const { return properties_; }
  TypeProperty* FindProperty(const std::string& name) const {
    auto it = properties_.find(name);
    return it == properties_.end() ? nullptr : it->second.get();
  }

  bool ReadSchema(BoundedReader& stream) override {
    std::uint32_t count = 0;
    // Each entry takes at least a length word and a tag word.
    if (!stream.ReadU32(count) || !stream.CheckCount(count, 8)) return false;
    std::vector<std::pair<std::string, std::uint32_t>> entries(count);
    for (auto& [name, tag] : entries) {
      if (!stream.ReadString(name) || !stream.ReadU32(tag)) return false;
      if (tag > kPropertyPlaceholder) {
        stream.Fail();
        return false;
      }
    }
    for (auto& [name, prop] : properties_) prop->readIndex = kPropertyReadNothing;
    for (auto& [name, tag] : entries) {
      // A stored tag 12 has no value, whatever the table holds under its name.
      const std::uint32_t skip = tag == kPropertyPlaceholder ? kPropertyReadNothing : tag + 12;
      auto it = properties_.find(name);
      if (it == properties_.end()) {
        auto placeholder = std::make_shared<TypeProperty>();
        placeholder->readIndex = skip;
        properties_.emplace(std::move(name), std::move(placeholder));
      } else {
        TypeProperty& prop = *it->second;
        prop.readIndex = (tag == prop.typeTag && tag != kPropertyPlaceholder) ? tag : skip;
      }
    }
    return true;
  }

  bool WriteSchema(ByteWriter& stream) override {
    std::uint32_t count = 0;
    for (auto& [name, prop] : properties_)
      if (prop->typeTag != kPropertyPlaceholder) ++count;
    stream.WriteU32(count);
    for (auto& [name, prop] : properties_) {
      if (prop->typeTag == kPropertyPlaceholder) continue;
      stream.WriteString(name);
      stream.WriteU32(prop->typeTag);
    }
    return true;
  }

  // Reads the values with the indices the last schema left; false on a short record.
  bool ReadValues(BoundedReader& stream, T& object) const {
    for (auto& [name, prop] : properties_) {
      const std::uint32_t index = prop->readIndex;
      bool ok = true;
      if (index == kPropertyReadNothing) continue;
      if (index < 12) {
        ok = prop->ReadMember(object, stream);
      } else {
        ok = SkipPropertyValue(stream, index - 12);
      }
      if (!ok) return false;
    }
    return stream.Ok();
  }

  void WriteValues(ByteWriter& stream, const T& object) const {
    for (auto& [name, prop] : properties_) prop->WriteMember(object, stream);
  }

  // A whole property record without class data: the has-schema byte, the block, the values.
  bool ReadRecord(BoundedReader& stream, T& object) {
    std::uint8_t hasSchema = 0;
    if (!stream.ReadU8(hasSchema)) return false;
    if (hasSchema != 0 && !ReadSchema(stream)) return false;
    return ReadValues(stream, object);
  }
  // The schema block is written unless the process-wide export flag is set.
  void WriteRecord(ByteWriter& stream, const T& object) {
    const bool withSchema = PropertyExportFlag == 0;
    stream.WriteU8(withSchema ? 1 : 0);
    if (withSchema) WriteSchema(stream);
    WriteValues(stream, object);
  }

 private:
  PropertyMap properties_;
};
