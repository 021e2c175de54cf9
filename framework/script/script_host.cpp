// The script host.
#include "framework/script/script_host.h"

#include <cstring>
#include <memory>
#include <new>

#include "framework/core/message_owner.h"
#include "framework/io/file_reader.h"
#include "platform/win32.h"
#include "sqstdaux.h"
#include "sqstdblob.h"
#include "sqstdio.h"
#include "sqstdmath.h"
#include "sqstdstring.h"

namespace {

// CreateScriptVM sets this only after the VM has opened, and CloseScriptVM clears it, so null
// means there is no VM. RunScript and FormatCallStack test for that before they touch the stack.
HSQUIRRELVM g_scriptVM = nullptr;

// The whole file, with a zero after its bytes; false when it cannot be read.
bool ReadWhole(CFileReader& reader, std::unique_ptr<char[]>& data, std::size_t& length) {
  std::uint32_t size = reader.GetSize();
  // Past this check size is at most 0xFFFFFFFE, so size + 1 below cannot wrap to 0, even where
  // size_t has 32 bits.
  if (size == INVALID_FILE_SIZE) return false;
  data.reset(new (std::nothrow) char[static_cast<std::size_t>(size) + 1]);
  if (!data) return false;
  length = 0;
  // A reader may deliver fewer bytes than asked for; what arrived is what the file holds.
  while (length < size) {
    if (!reader.Read(data.get() + length, size - static_cast<std::uint32_t>(length))) break;
    std::uint32_t got = reader.GetBytesRead();
    // A read that succeeds with no bytes would leave length unchanged and the loop endless.
    if (got == 0) break;
    length += got;
  }
  data[length] = 0;
  return true;
}

void ShowRunScriptError(const char* fileName) { MessageBoxA(GetMessageBoxOwner(), fileName, "RunScript Error", MB_OK); }

// The root slot name when it holds an array (pushed); false, with nothing pushed, otherwise.
bool PushRootArray(HSQUIRRELVM v, const char* name) {
  SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, name, -1);
  if (SQ_SUCCEEDED(sq_rawget(v, -2)) && sq_gettype(v, -1) == OT_ARRAY) {
    // Takes out the root table from under the array. The array is then the single value added, so
    // the caller can use sq_gettop as its index.
    sq_remove(v, -2);
    return true;
  }
  sq_settop(v, top);
  return false;
}

// Element i of the array at idx when it has the type wanted (pushed); false, nothing pushed, otherwise.
bool PushElement(HSQUIRRELVM v, SQInteger idx, SQInteger i, SQObjectType type) {
  // Index 0 is how FormatCallStack marks an array it did not find. The size test covers file and
  // line arrays shorter than the name array.
  if (idx == 0 || i >= sq_getsize(v, idx)) return false;
  SQInteger top = sq_gettop(v);
  sq_pushinteger(v, i);
  if (SQ_SUCCEEDED(sq_rawget(v, idx)) && sq_gettype(v, -1) == type) return true;
  sq_settop(v, top);
  return false;
}

}  // namespace

HSQUIRRELVM CreateScriptVM() {
  HSQUIRRELVM v = Sqrat::OpenVM(1024);
  if (!v) return nullptr;
  // The library registration calls put their functions into the table on top of the stack, so the
  // root table has to be there until the pop below.
  sq_pushroottable(v);
  sqstd_register_iolib(v);
  sqstd_register_bloblib(v);
  sqstd_register_mathlib(v);
  sqstd_register_stringlib(v);
  sqstd_seterrorhandlers(v);
  sq_pop(v, 1);
  g_scriptVM = v;
  Sqrat::SetDefaultVM(v);
  sq_reservestack(v, 0x7FFF);
  sq_setprintfunc(v, nullptr);
  Sqrat::SetErrorHandling(false);
  return v;
}

HSQUIRRELVM GetScriptVM() { return g_scriptVM; }

void CloseScriptVM() {
  if (!g_scriptVM) return;
  HSQUIRRELVM v = g_scriptVM;
  // Cleared before the close, so that code run by CloseVM which asks GetScriptVM gets null, and a
  // second call returns at the test above.
  g_scriptVM = nullptr;
  Sqrat::CloseVM(v);
}

SQInteger ReadScriptMemory(SQUserPointer state, SQUserPointer destination, SQInteger n) {
  auto* m = static_cast<ScriptMemory*>(state);
  if (n <= 0 || m->position >= m->size) return 0;
  std::size_t count = static_cast<std::size_t>(n);
  // The test above keeps position below size, so the subtraction cannot wrap. With size 10,
  // position 8 and n 4, count becomes 2; the next call finds position 10 and returns 0, the end of
  // the data.
  if (count > m->size - m->position) count = m->size - m->position;
  std::memcpy(destination, m->data + m->position, count);
  m->position += count;
  return static_cast<SQInteger>(count);
}

bool RunScript(const char* fileName, const Sqrat::Object& self) {
  HSQUIRRELVM v = g_scriptVM;
  if (!v || !fileName) return false;
  char converted[kMaxFileName + 1];
  const char* openName = fileName;
  if (IsConvertedData()) {
    if (!MakeConvertedName(fileName, 4, converted)) return false;
    openName = converted;
  }
  CFileReader* rawReader = nullptr;
  if (!OpenFileReader(&rawReader, openName)) return false;
  std::unique_ptr<CFileReader> reader(rawReader);
  std::unique_ptr<char[]> data;
  std::size_t length = 0;
  if (!ReadWhole(*reader, data, length)) return false;
  reader.reset();

  Sqrat::StackGuard guard(v);
  bool ok;
  // Compiled closures begin with these two bytes. sq_readclosure reads and checks them itself, so
  // the memory position starts at 0 and not behind them.
  if (length >= 2 && static_cast<unsigned char>(data[0]) == 0xFA && static_cast<unsigned char>(data[1]) == 0xFA) {
    ScriptMemory memory{data.get(), length, 0};
    ok = SQ_SUCCEEDED(sq_readclosure(v, ReadScriptMemory, &memory));
  } else {
    // The compiler gets fileName rather than the converted name, so script errors name the file as
    // the caller did.
    ok = SQ_SUCCEEDED(sq_compilebuffer(v, data.get(), static_cast<SQInteger>(length), fileName, SQTrue));
  }
  if (ok) {
    if (self.IsNull())
      sq_pushroottable(v);
    else
      self.Push(v);
    // The one argument counted is `this`, pushed above the closure. No return value is kept, and
    // the guard takes off the closure that sq_call leaves.
    ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue));
  }
  if (!ok) ShowRunScriptError(fileName);
  return ok;
}

void FormatCallStack(std::string& text) {
  static const char kRule[] = "================\n";
  HSQUIRRELVM v = g_scriptVM;
  if (!v) {
    text += kRule;
    return;
  }
  Sqrat::StackGuard guard(v);
  // The indices are absolute, so they stay valid while PushElement pushes more values. Stack
  // indices start at 1, which leaves 0 free for "not found".
  SQInteger files = PushRootArray(v, "debug_call_stack_file") ? sq_gettop(v) : 0;
  SQInteger names = PushRootArray(v, "debug_call_stack_name") ? sq_gettop(v) : 0;
  SQInteger lines = PushRootArray(v, "debug_call_stack_line") ? sq_gettop(v) : 0;
  SQInteger n = names ? sq_getsize(v, names) : 0;
  if (n > 0) {
    text += kRule;
    text += "CallStack\n";
    for (SQInteger i = 0; i < n; ++i) {
      SQInteger top = sq_gettop(v);
      if (PushElement(v, names, i, OT_STRING) && PushElement(v, lines, i, OT_INTEGER) &&
          PushElement(v, files, i, OT_STRING)) {
        const SQChar *name, *file;
        SQInteger line;
        sq_getstring(v, -3, &name);
        sq_getinteger(v, -2, &line);
        sq_getstring(v, -1, &file);
        text += "Func=";
        text.append(name, static_cast<std::size_t>(sq_getsize(v, -3)));
        text += " : Line=" + std::to_string(line) + " : File=";
        text.append(file, static_cast<std::size_t>(sq_getsize(v, -1)));
        text += "\n";
      }
      // The chain of pushes stops at the first element that is missing or of another type, so zero
      // to three values may be on the stack. Going back to top fits all these cases, and an
      // incomplete entry gives no line.
      sq_settop(v, top);
    }
  }
  text += kRule;
}

void ShowCallStack() {
  std::string text;
  FormatCallStack(text);
  MessageBoxA(GetMessageBoxOwner(), text.c_str(), "CallStack", MB_OK);
}

SQInteger SqShowCallStack(HSQUIRRELVM) {
  ShowCallStack();
  return 0;
}

std::string ScriptStringArgument(HSQUIRRELVM v, SQInteger idx) {
  sq_tostring(v, idx);
  const SQChar* s = "";
  sq_getstring(v, -1, &s);
  // The text is copied before the pop, since the string made by sq_tostring may be released once
  // it leaves the stack.
  std::string text(s, static_cast<size_t>(sq_getsize(v, -1)));
  sq_poptop(v);
  return text;
}

SQInteger SqCompileFile(HSQUIRRELVM v) {
  const std::string name = ScriptStringArgument(v, 2);
  Sqrat::Object self;
  // Without a third stack value self stays null, and RunScript then uses the root table as `this`.
  if (sq_gettop(v) >= 3) self = Sqrat::Object::FromStack(v, 3);
  sq_pushbool(v, RunScript(name.c_str(), self) ? SQTrue : SQFalse);
  return 1;
}

void BindScriptHostFunctions(Sqrat::TableBase& table) {
  table.BindNative("ShowCallStack", SqShowCallStack);
  table.BindNative("CompileFile", SqCompileFile, -2);
}
