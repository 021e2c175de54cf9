// The component-object layer the stand-ins share: the counted interface root, and creation of
// objects by class id. Each family registers its classes from its public header (an inline
// registrar), so any program that includes the header can create them. Any thread may call.
#pragma once

#include "platform/win32_types.h"

#ifndef ORV_IUNKNOWN_DEFINED
#define ORV_IUNKNOWN_DEFINED
// The root of every counted interface: the last Release frees the object.
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;
#endif

#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_ALL 0x17u
#define CLASS_E_NOAGGREGATION (static_cast<HRESULT>(0x80040110u))
#define REGDB_E_CLASSNOTREG (static_cast<HRESULT>(0x80040154u))

// Creates an object of a registered class: REGDB_E_CLASSNOTREG for an unknown class id.
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object);

using OrvComFactory = HRESULT (*)(LPUNKNOWN outer, REFIID iid, LPVOID* object);
// Registers the factory of a class id (a later registration of the same id replaces it); returns true.
bool OrvRegisterComClass(REFCLSID clsid, OrvComFactory factory);
