/*
 * Runs the code a CActScript holds inside a script table and keeps the callbacks that code
 * defines. Setup picks one of three sources, the compiled closure, the source text or a file
 * through CompileFile, then fetches the callbacks and maps the table to the script. Running script
 * code can call CompileFile too; it finds the script through that map, so during a table's first
 * Setup it finds none and the fetch at the end of Setup does the work. The destructor removes a
 * script's entries, since the map holds plain pointers.
 */
#include "act/doc/act_script.h"

#include <cstring>
#include <map>
#include <memory>

#include "act/doc/act_types.h"
#include "framework/app/win_main.h"
#include "framework/io/file_reader.h"
#include "framework/script/script_host.h"
#include "framework/script/sqrat_class.h"

using NamespaceProperty::CBinder;

namespace {

void RegisterScriptProperties(TUserData<CActScript>& table) {
  table.AddProperty("compiled", &CActScript::compiled);
  table.AddProperty("filePath", &CActScript::filePath);
}

CBinder<CActScript> gScriptBinder(act_class::kScript, RegisterScriptProperties);

// Each entry keeps its table referenced, so a table address cannot be reused by another table while
// its entry names a live script.
struct MapEntry {
  Sqrat::Object table;
  CActScript* script;
};
std::map<const void*, MapEntry>& ScriptTableMap() {
  static std::map<const void*, MapEntry> map;
  return map;
}

// The key is the table's address; a value that is not a table gives null and is never mapped.
const void* TableKey(const Sqrat::Object& table) {
  HSQOBJECT o = table.GetObject();
  return sq_istable(o) ? static_cast<const void*>(o._unVal.pTable) : nullptr;
}

SQInteger SqActCompileFile(HSQUIRRELVM v) {
  // Slot 1 is `this`, so the path is in slot 2. Without a table argument the object stays null and
  // the script gets false.
  const std::string path = ScriptStringArgument(v, 2);
  Sqrat::Object table;
  if (sq_gettop(v) >= 3) table = Sqrat::Object::FromStack(v, 3);
  sq_pushbool(v, CActScript::CompileFile(path.c_str(), table) ? SQTrue : SQFalse);
  return 1;
}

// The text of a code buffer: up to its first zero byte or its end.
std::size_t TextLength(const std::vector<char>& code) {
  if (code.empty()) return 0;
  const void* zero = std::memchr(code.data(), 0, code.size());
  return zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - code.data()) : code.size();
}

// Calls the closure on the top of the stack with `this` = self; errors go to the VM's handlers.
bool RunClosure(HSQUIRRELVM v, const Sqrat::Object& self) {
  self.Push(v);
  // The single argument is `this`. sq_call leaves the closure on the stack, so callers hold a
  // StackGuard.
  return SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue));
}

}  // namespace

CActScript::CActScript() : code_(1, '\0') {}

CActScript::~CActScript() {
  auto& map = ScriptTableMap();
  for (auto it = map.begin(); it != map.end();) {
    // One script can be set up in several tables, so the search goes by value and continues past
    // the first match.
    if (it->second.script == this)
      it = map.erase(it);
    else
      ++it;
  }
}

CActScript::CActScript(const CActScript& other)
    : NamespaceProperty::ISerializable(other),
      filePath(other.filePath),
      compiled(other.compiled),
      code_(other.code_),
      hasCode_(true) {}

CActScript& CActScript::operator=(const CActScript& other) {
  if (this == &other) return *this;
  filePath = other.filePath;
  compiled = other.compiled;
  code_ = other.code_;
  hasCode_ = true;
  return *this;
}

bool CActScript::Write(ByteWriter& stream) {
  gScriptBinder.WriteRecord(stream, *this);
  // The size counts the closing zero: "abc" passed to SetSource is stored as 4 bytes. Read must
  // take the parts in this same order.
  stream.WriteU32(static_cast<std::uint32_t>(code_.size()));
  stream.Write(code_.data(), code_.size());
  return true;
}

bool CActScript::Read(BoundedReader& stream, std::uint32_t version) {
  if (version != kActFileVersion) return false;
  if (!gScriptBinder.ReadRecord(stream, *this)) return false;
  std::uint32_t size = 0;
  if (!stream.ReadU32(size) || !stream.CheckCount(size, 1)) return false;
  // A local buffer keeps the old code when the read fails, though the properties have already been
  // read by then. A size of 0 leaves code_ empty, which TextLength accepts.
  std::vector<char> code(size, '\0');
  if (size > 0 && !stream.Read(code.data(), size)) return false;
  code_ = std::move(code);
  hasCode_ = true;
  return true;
}

HRESULT CActScript::GetSource(std::string& text) const {
  if (compiled) {
    text = kCompiledPlaceholder;
    return E_FAIL;
  }
  text.assign(code_.data(), TextLength(code_));
  return S_OK;
}

HRESULT CActScript::SetSource(const char* text, std::size_t length) {
  filePath.clear();
  // The extra byte keeps a zero after the text. Null text leaves only zeros, which Setup treats as
  // empty source. The text must not point into code_, which is overwritten before the copy.
  code_.assign(length + 1, '\0');
  if (text && length) std::memcpy(code_.data(), text, length);
  hasCode_ = true;
  return S_OK;
}

void CActScript::FetchCallbacks(const Sqrat::Object& table) {
  Init = Sqrat::GetScriptFunction(table, "Init");
  Update = Sqrat::GetScriptFunction(table, "Update");
  OnCreate = Sqrat::GetScriptFunction(table, "OnCreate");
}

CActScript* CActScript::FindByTable(const Sqrat::Object& table) {
  const void* key = TableKey(table);
  if (!key) return nullptr;
  auto& map = ScriptTableMap();
  auto it = map.find(key);
  if (it == map.end()) return nullptr;
  // An entry whose VM was closed holds a null table and names nothing any more.
  if (it->second.table.IsNull()) {
    map.erase(it);
    return nullptr;
  }
  return it->second.script;
}

HRESULT CActScript::Setup(CActScript* script, const Sqrat::Object& table) {
  if (!script || table.IsNull()) return E_FAIL;
  HSQUIRRELVM v = table.GetVM();
  if (!v) return E_FAIL;
  Sqrat::Table prepared(table);
  if (table.GetSlot("u").IsNull()) prepared.SetValue("u", table);
  // Reading the slot back catches a target that did not take the value.
  if (table.GetSlot("u").IsNull()) return E_FAIL;
  static const char* const kBlendNames[] = {"BLEND_NORMAL", "BLEND_ALPHA", "BLEND_ADD",
                                            "BLEND_SUB",    "BLEND_MULTI", "BLEND_INVERT"};
  // The index is the constant's value, so BLEND_ADD is 2; the names follow the row order in
  // GetBlendStates.
  for (SQInteger i = 0; i < 6; ++i) prepared.SetValue(kBlendNames[i], i);
  prepared.BindNative("CompileFile", SqActCompileFile);
  // A script that was never given code succeeds with the table prepared, but gets no callbacks and
  // no map entry.
  if (!script->hasCode_) return S_OK;

  {
    Sqrat::StackGuard guard(v);
    // The compiled flag comes first: a compiled script runs its stored closure even when filePath
    // is set.
    if (script->compiled) {
      ScriptMemory memory{script->code_.data(), script->code_.size(), 0};
      // A closure that cannot be read leaves nothing to run.
      if (SQ_SUCCEEDED(sq_readclosure(v, ReadScriptMemory, &memory)) && !RunClosure(v, table)) return E_FAIL;
    } else if (script->filePath.empty()) {
      const std::size_t length = TextLength(script->code_);
      if (length == 0) return E_FAIL;
      if (SQ_FAILED(sq_compilebuffer(v, script->code_.data(), static_cast<SQInteger>(length), "", SQTrue)))
        return E_FAIL;
      if (!RunClosure(v, table)) return E_FAIL;
    } else if (!CompileFile(script->filePath.c_str(), table)) {
      return E_FAIL;
    }
  }
  // The callbacks can be fetched only now, because running the code is what defines them in the
  // table.
  script->FetchCallbacks(table);
  const void* key = TableKey(table);
  // FindByTable also drops a stale entry under this key, which would otherwise make emplace do
  // nothing. A table already mapped keeps its first script.
  if (key && !FindByTable(table)) ScriptTableMap().emplace(key, MapEntry{table, script});
  return S_OK;
}

std::string CActScript::ScriptFileName(const std::string& path, const std::string& extension) {
  if (extension.empty()) return path;
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  // A dot before the file name belongs to a folder: in "a.b/c" the dot is at 1 and the name starts
  // at 4, so the path is unchanged. "dir/main.txt" with ".nut" gives "dir/main.nut"; the extension
  // must bring its own dot.
  if (dot == std::string::npos || dot < nameStart) return path;
  return path.substr(0, dot) + extension;
}

bool CActScript::CompileFile(const char* path, const Sqrat::Object& table) {
  if (!path || table.IsNull()) return false;
  HSQUIRRELVM v = table.GetVM();
  if (!v) return false;
  const std::string name = ScriptFileName(path, ActScriptExtension);
  TextBuffer buffer;
  if (!ReadWholeFile(buffer, name.c_str())) return false;
  const char* data = buffer.c_str();
  const std::size_t length = buffer.length;
  {
    Sqrat::StackGuard guard(v);
    // Two 0xFA bytes open a Squirrel closure stream; other content is compiled as source. A
    // closure that cannot be read is passed over and the result is still true.
    if (length >= 2 && static_cast<unsigned char>(data[0]) == 0xFA && static_cast<unsigned char>(data[1]) == 0xFA) {
      ScriptMemory memory{data, length, 0};
      if (SQ_SUCCEEDED(sq_readclosure(v, ReadScriptMemory, &memory)) && !RunClosure(v, table)) return false;
    } else {
      if (SQ_FAILED(sq_compilebuffer(v, data, static_cast<SQInteger>(length), name.c_str(), SQTrue))) return false;
      if (!RunClosure(v, table)) return false;
    }
  }
  if (CActScript* script = FindByTable(table)) script->FetchCallbacks(table);
  return true;
}
