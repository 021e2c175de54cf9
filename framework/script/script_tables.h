// Script tables and files: "CreateCSV" fills a table from a typed CSV table (from the packages),
// "SaveCSV" writes a table or array as CSV text, "SaveTable"/"LoadTable" store a whole table,
// nested tables and arrays included, as a zlib-compressed slot list (the scripts' save data; plain
// files only). They run on the thread that runs scripts and use that thread's VM.
#pragma once

#include <cstdint>
#include <string>

#include "framework/script/sqrat_object.h"

// The uncompressed slot list of a table file holds at most this many bytes.
constexpr std::uint32_t kTableFileCapacity = 1024000;
// Nesting deeper than this is refused when saving and loading, so that neither recursion can
// exhaust the native stack.
constexpr int kTableFileMaxDepth = 1024;

// The box captions of "CreateCSV"; the text of each box is the file name.
bool CreateCSV(const char* fileName, const Sqrat::Object& table);
// False when the data is neither table nor array, or the file cannot be created or fully written.
bool SaveCSV(const char* fileName, const Sqrat::Object& data, const Sqrat::Object& columns);
// False when the file cannot be written, the table is too large, contains itself or nests too
// deeply; the old file is then left as it was.
bool SaveTable(const char* fileName, const Sqrat::Object& table);
// False when the file cannot be opened or is damaged; the table is then left as it was. Slots the
// file does not hold keep their values.
bool LoadTable(const char* fileName, const Sqrat::Object& table);

// The serialised slot list of the value at idx (a table or array; any other value gives an empty
// list). False when it would exceed kTableFileCapacity, contains itself or nests too deeply.
bool WriteTableSlots(HSQUIRRELVM v, SQInteger idx, std::string& out);
// Reads a slot list into the table or array at idx; false when the bytes are damaged (a record
// runs past the end, a count cannot be right, an unknown key tag before the end tag ...). The
// target may hold part of the slots after a failure; callers read into a scratch table.
bool ReadTableSlots(HSQUIRRELVM v, SQInteger idx, const char* data, std::uint32_t size);

// Binds "CreateCSV", "SaveCSV", "LoadTable" and "SaveTable" into the table.
void BindScriptTableFunctions(Sqrat::TableBase& table);
