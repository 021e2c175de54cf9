// Creation of objects by class id, from the factories the stand-in families register.
#include "platform/com.h"

#include <mutex>
#include <utility>
#include <vector>

namespace {

// Registration stores a class id with its factory in one process-wide list, and creation looks the
// id up there and hands the work to the factory. A class must be registered before
// CoCreateInstance can build it.
struct ComRegistry {
  std::mutex lock;
  std::vector<std::pair<CLSID, OrvComFactory>> classes;
};

ComRegistry& Registry() {
  static ComRegistry registry;
  return registry;
}

}  // namespace

bool OrvRegisterComClass(REFCLSID clsid, OrvComFactory factory) {
  ComRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  for (auto& entry : r.classes)
    if (entry.first == clsid) {
      // Registering an id again replaces its factory, so the list keeps one entry per id.
      entry.second = factory;
      return true;
    }
  r.classes.emplace_back(clsid, factory);
  return true;
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD, REFIID iid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  OrvComFactory factory = nullptr;
  {
    ComRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const auto& entry : r.classes)
      if (entry.first == clsid) factory = entry.second;
  }
  // The factory runs after the lock is released, so it may itself register or create classes
  // without deadlock.
  return factory ? factory(outer, iid, object) : REGDB_E_CLASSNOTREG;
}
