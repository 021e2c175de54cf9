// Binders: one CBinder<T> singleton per serialised class, built by a static object in the
// class's own source file, entered in the process-wide BinderRegistry under T's raw type name
// so that readers can create a child from the class id a file stores. The registry is written
// only by static construction and destruction, and read by any thread afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <new>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "framework/property/class_id.h"
#include "framework/property/serializable.h"
#include "framework/property/user_data.h"

namespace NamespaceProperty {

struct IPropertyBinder {
  virtual ~IPropertyBinder() = default;
  virtual const std::type_info& GetTypeInfo() const = 0;
  // The raw type name of the file format, e.g. ".?AVCActLayer@@".
  virtual std::string GetTypeName() const = 0;
  virtual bool ReadSchema(BoundedReader& stream) = 0;
  virtual bool WriteSchema(ByteWriter& stream) = 0;
  // A new T[n] as void*, freed by the caller with delete[] on a T*. False, out untouched, when
  // out is null or n <= 0; false with out = null when allocation or construction fails.
  virtual bool CreateArray(void** out, int n) = 0;
  // One new default-constructed object, owned by the caller; false when out is null, false
  // with out = null when allocation fails. Create is the slot readers use.
  virtual bool CreateObject(ISerializable** out) = 0;
  virtual bool Create(ISerializable** out) = 0;
};

class BinderRegistry {
 public:
  // Enters the binder under its raw type name, replacing an earlier entry of that name.
  void Register(IPropertyBinder* binder);
  // Removes the entry of that name only while it still names this binder.
  void Unregister(IPropertyBinder* binder);
  // The binder whose raw type name hashes to the id (first in name order), or null.
  IPropertyBinder* FindByClassId(std::uint32_t classId) const;
  IPropertyBinder* FindByName(const std::string& rawTypeName) const;

 private:
  std::map<std::string, IPropertyBinder*> binders_;
};

// Created on first call, so binders may register from any static initialiser; destroyed at exit
// after every binder built before it returned.
BinderRegistry& GetBinderRegistry();

template <class T>
class CBinder final : public IPropertyBinder, public TUserData<T> {
 public:
  using RegisterFn = void (*)(TUserData<T>& table);

  // Registers itself and T's properties; built once, by a static object.
  CBinder(const char* rawTypeName, RegisterFn registerProperties = nullptr) : name_(rawTypeName) {
    BinderRegistry& registry = GetBinderRegistry();
    this->ClearProperties();
    if (registerProperties) registerProperties(*this);
    registry.Register(this);
    instance_ = this;
  }
  ~CBinder() override {
    GetBinderRegistry().Unregister(this);
    this->ClearProperties();
    if (instance_ == this) instance_ = nullptr;
  }
  CBinder(const CBinder&) = delete;
  CBinder& operator=(const CBinder&) = delete;

  // The singleton; null before its static object is built.
  static CBinder* Get() { return instance_; }
  std::uint32_t ClassId() const { return ClassIdOf(name_); }

  const std::type_info& GetTypeInfo() const override { return typeid(T); }
  std::string GetTypeName() const override { return name_; }
  bool ReadSchema(BoundedReader& stream) override { return TUserData<T>::ReadSchema(stream); }
  bool WriteSchema(ByteWriter& stream) override { return TUserData<T>::WriteSchema(stream); }

  bool CreateArray(void** out, int n) override {
    if (!out || n <= 0) return false;
    try {
      *out = new T[static_cast<std::size_t>(n)];
    } catch (...) {
      *out = nullptr;
      return false;
    }
    return true;
  }
  bool CreateObject(ISerializable** out) override {
    if (!out) return false;
    try {
      *out = new T();
    } catch (...) {
      *out = nullptr;
      return false;
    }
    return true;
  }
  bool Create(ISerializable** out) override { return CreateObject(out); }

 private:
  static_assert(std::is_base_of_v<ISerializable, T>, "objects made by a binder are ISerializable");
  std::string name_;
  static inline CBinder* instance_ = nullptr;
};

// Reads a u32 class id and creates the object of that class through its binder (the caller then
// reads it); null when the id is unreadable, unknown, or the object cannot be made.
ISerializable* CreateFromClassId(BoundedReader& stream);

}  // namespace NamespaceProperty
