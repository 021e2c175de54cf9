// Compiling, running and writing script closures from native code.
#include "framework/script/sqrat_script.h"

#include "framework/io/file_reader.h"

namespace Sqrat {

std::string GetLastScriptError(HSQUIRRELVM v) {
  if (!v) return "";
  StackGuard guard(v);
  sq_getlasterror(v);
  if (sq_gettype(v, -1) == OT_NULL) return "";
  // sq_tostring pushes the text form above the error, so -1 below is a string even when the script
  // threw another type. The length comes from sq_getsize, so embedded zeros survive.
  sq_tostring(v, -1);
  const SQChar* s = nullptr;
  if (SQ_FAILED(sq_getstring(v, -1, &s)) || !s) return "";
  return std::string(s, static_cast<std::size_t>(sq_getsize(v, -1)));
}

void Script::CompileString(const std::string& text) {
  if (!vm) throw Exception("no script VM");
  StackGuard guard(vm);
  if (SQ_FAILED(sq_compilebuffer(vm, text.data(), static_cast<SQInteger>(text.size()), "", SQTrue)))
    throw Exception(GetLastScriptError(vm));
  // Released only after the compile has worked, so a text that fails leaves the earlier closure
  // usable. Release clears vm_ but not vm, so the object can compile again.
  Release();
  Assign(
      vm,
      [&] {
        HSQOBJECT h;
        sq_getstackobj(vm, -1, &h);
        return h;
      }(),
      true);
}

void Script::Run(const Object& self) {
  if (IsNull()) return;
  StackGuard guard(vm);
  Push(vm);
  if (self.IsNull())
    sq_pushroottable(vm);
  else
    self.Push(vm);
  if (SQ_FAILED(sq_call(vm, 1, SQFalse, SQTrue))) throw Exception(GetLastScriptError(vm));
}

namespace {

SQInteger WriteToFile(SQUserPointer up, SQUserPointer data, SQInteger size) {
  auto* writer = static_cast<CFileWriter*>(up);
  if (size <= 0) return 0;
  // sq_writeclosure fails when the returned count differs from size, so a short write reports 0.
  if (!writer->Write(data, static_cast<std::uint32_t>(size)) ||
      writer->GetBytesRead() != static_cast<std::uint32_t>(size))
    return 0;
  return size;
}

}  // namespace

int Script::WriteCompiled(CFileWriter& writer) {
  // A result of 0 also covers this case, where nothing was compiled and nothing is written.
  if (IsNull()) return 0;
  StackGuard guard(vm);
  Push(vm);
  return SQ_SUCCEEDED(sq_writeclosure(vm, WriteToFile, &writer)) ? 0 : -1;
}

}  // namespace Sqrat
