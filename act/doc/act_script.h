// CActScript: the script of an Act or of one layer, kept as source text, a compiled closure or the
// name of a script file. Setup prepares a script table (the "u" slot, the blend constants, the native
// "CompileFile"), runs the code in it and fetches its callbacks Init, Update and OnCreate.
// A process-wide map from script table to the first script set up in it lets "CompileFile" refresh
// that script's callbacks. Everything here runs on the script thread; the map is not locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/property/property_binder.h"
#include "framework/script/sqrat_function.h"
#include "platform/win32_types.h"

class CActScript : public NamespaceProperty::ISerializable {
 public:
  static constexpr const char* kCompiledPlaceholder = "/* This script is compiled. Can't read this. Don't edit this.*/";

  Sqrat::Function Init;
  Sqrat::Function Update;
  Sqrat::Function OnCreate;
  std::string filePath;
  bool compiled = false;

  CActScript();
  ~CActScript() override;
  // Copies the file path, the compiled flag and the code (and sets has-code); the callbacks stay
  // those of the target, since they belong to the table it was set up in.
  CActScript(const CActScript& other);
  CActScript& operator=(const CActScript& other);

  bool Write(ByteWriter& stream) override;
  bool Read(BoundedReader& stream, std::uint32_t version) override;

  // The source text; for a compiled script the placeholder text and E_FAIL.
  HRESULT GetSource(std::string& text) const;
  // The code becomes the text; the file path is cleared; the compiled flag stays. Always 0.
  HRESULT SetSource(const char* text, std::size_t length);

  // Prepares the table and runs the script's code in it (see the class comment). E_FAIL for a null
  // table, empty source, a compile or runtime error, or a failing file.
  static HRESULT Setup(CActScript* script, const Sqrat::Object& table);
  // Runs a script file in the table, the file name's extension replaced by the Act script extension;
  // then refreshes the callbacks of the script the table is mapped to.
  static bool CompileFile(const char* path, const Sqrat::Object& table);
  // The script the table is mapped to, or null.
  static CActScript* FindByTable(const Sqrat::Object& table);
  // The name CompileFile opens for a path: from the last '.' of the file-name part on, the extension
  // is replaced when one is set; a name without '.' stays as it is.
  static std::string ScriptFileName(const std::string& path, const std::string& extension);

  bool HasCode() const { return hasCode_; }
  const std::vector<char>& Code() const { return code_; }

 private:
  void FetchCallbacks(const Sqrat::Object& table);

  std::vector<char> code_;  // never empty after construction: one zero byte
  bool hasCode_ = false;
};
