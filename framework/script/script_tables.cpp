/*
 * Stores script tables in files and reads them back, either as CSV text or as a compressed list of
 * nested slots. SaveTable has SlotWriter flatten the value into a string, compresses it, puts the
 * compressed length in front and moves the finished file into place. LoadTable goes the other way,
 * with SlotReader filling a scratch container that is copied to the caller's only after a full
 * parse. CreateCSV builds one row table per line, and SaveCSV writes rows back as text. The Sq
 * functions fetch the script's arguments, call these four and push a bool. The helpers work on the
 * VM stack, so the indices they expect matter.
 */
#include "framework/script/script_tables.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/core/compression.h"
#include "framework/core/message_owner.h"
#include "framework/core/rounding_guard.h"
#include "framework/io/csv_reader.h"
#include "framework/io/file_reader.h"
#include "framework/script/script_host.h"
#include "framework/script/sqrat_class.h"
#include "platform/win32.h"

namespace {

// Type tags of the stored slots: the VM's object-type values.
constexpr std::uint32_t kTagNull = OT_NULL;
// WriteSlot stores the result of sq_gettype as it is, while SlotReader compares against these
// constants. Both must keep the VM's values, or stored files no longer read back.
constexpr std::uint32_t kTagInteger = OT_INTEGER;
constexpr std::uint32_t kTagFloat = OT_FLOAT;
constexpr std::uint32_t kTagBool = OT_BOOL;
constexpr std::uint32_t kTagString = OT_STRING;
constexpr std::uint32_t kTagTable = OT_TABLE;
constexpr std::uint32_t kTagArray = OT_ARRAY;

// Column names and type cells are read through a buffer of this size.
constexpr std::uint32_t kCsvCellBuffer = 256;
// The smallest stored slot: key tag, 32-bit key, value tag.
constexpr std::uint32_t kMinSlotBytes = 12;
// Extra bytes LoadTable reads past the stored length.
constexpr std::uint32_t kReadSlack = 1024;

void ShowCsvBox(const char* fileName, const char* caption) {
  MessageBoxA(GetMessageBoxOwner(), fileName, caption, MB_OK);
}

// ---------------------------------------------------------------- CSV

bool ReadHexCell(const std::string& cell, SQInteger& out) {
  std::uint32_t value = 0;
  // Set before the prefix test, because CreateCSV ignores the result: a cell without "0x" is
  // stored as 0.
  out = 0;
  if (cell.size() < 2 || cell[0] != '0' || (cell[1] != 'x' && cell[1] != 'X')) return false;
  for (size_t i = 2; i < cell.size(); ++i) {
    char c = cell[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    else
      break;
    // Digits are shifted in from the right until the first character that is not hexadecimal, so
    // "0x1G" gives 1. Beyond eight digits the highest ones fall out: "0x123456789" gives
    // 0x23456789.
    value = (value << 4) | digit;
  }
  out = static_cast<SQInteger>(value);
  return true;
}

// The text of a CSV value: booleans, integers ("%d"), floats ("%f"), strings; others give "".
std::string ValueText(HSQUIRRELVM v, SQInteger idx) {
  // The longest text is that of a large negative float under "%f": a sign, 39 digits, the point
  // and 6 decimals, 47 characters and the final zero.
  char buffer[64];
  switch (sq_gettype(v, idx)) {
    case OT_BOOL: {
      SQBool b = SQFalse;
      sq_getbool(v, idx, &b);
      return b ? "true" : "false";
    }
    case OT_INTEGER: {
      SQInteger i = 0;
      sq_getinteger(v, idx, &i);
      std::snprintf(buffer, sizeof(buffer), "%d", static_cast<int>(i));
      return buffer;
    }
    case OT_FLOAT: {
      SQFloat f = 0;
      sq_getfloat(v, idx, &f);
      ScopedRoundToNearest nearest;
      std::snprintf(buffer, sizeof(buffer), "%f", static_cast<double>(f));
      return buffer;
    }
    case OT_STRING: {
      const SQChar* s = nullptr;
      sq_getstring(v, idx, &s);
      return std::string(s, static_cast<size_t>(sq_getsize(v, idx)));
    }
    default: return std::string();
  }
}

// The key at idx as the first cell of a CSV line; false for keys that are neither integer nor string.
bool KeyText(HSQUIRRELVM v, SQInteger idx, std::string& out) {
  const SQObjectType type = sq_gettype(v, idx);
  // Tested here because ValueText would also turn a bool or float key into text.
  if (type != OT_INTEGER && type != OT_STRING) return false;
  out = ValueText(v, idx);
  return true;
}

// Row value at -1; appends the named cells of a table row.
bool WriteCSVTable(HSQUIRRELVM v, std::string& line, const std::vector<std::string>& columns) {
  if (sq_gettype(v, -1) != OT_TABLE) return false;
  for (const std::string& column : columns) {
    // The comma comes before the lookup, so a column the row lacks leaves an empty cell and later
    // values keep their place. With columns a, b, c the row {a=1, c=3} under key 7 becomes
    // "7,1,,3".
    line += ',';
    sq_pushstring(v, column.data(), static_cast<SQInteger>(column.size()));
    // sq_rawget takes the key off the stack whether or not it finds the slot, so there is
    // something to pop only after a success.
    if (SQ_SUCCEEDED(sq_rawget(v, -2))) {
      line += ValueText(v, -1);
      sq_poptop(v);
    }
  }
  line += "\r\n";
  return true;
}

// Row value at -1; appends every element of an array row.
bool WriteCSVArray(HSQUIRRELVM v, std::string& line) {
  // A false return comes before anything is appended, and SaveCSV then leaves the row out.
  if (sq_gettype(v, -1) != OT_ARRAY) return false;
  const SQInteger n = sq_getsize(v, -1);
  for (SQInteger i = 0; i < n; ++i) {
    line += ',';
    sq_pushinteger(v, i);
    if (SQ_SUCCEEDED(sq_rawget(v, -2))) {
      line += ValueText(v, -1);
      sq_poptop(v);
    }
  }
  line += "\r\n";
  return true;
}

// ---------------------------------------------------------------- table files

class SlotWriter {
 public:
  explicit SlotWriter(HSQUIRRELVM v, std::string& out) : v_(v), out_(out) {}

  // Writes the slot list of the value at idx.
  bool WriteList(SQInteger idx, int depth) {
    const SQObjectType type = sq_gettype(v_, idx);
    if (type == OT_TABLE || type == OT_ARRAY) {
      // Nesting counts from 0 at the outermost container. SlotReader applies the same limit in the
      // same way, so a depth accepted here can also be read.
      if (depth > kTableFileMaxDepth) return false;
      HSQOBJECT object;
      sq_getstackobj(v_, idx, &object);
      const void* identity = object._unVal.pRefCounted;
      for (const void* open : path_)
        if (open == identity) return false;  // the value contains itself
      // Only containers still being written are on the path. A table that appears twice side by
      // side is therefore written twice, and just a real cycle is refused.
      path_.push_back(identity);
      sq_push(v_, idx);
      sq_pushnull(v_);
      bool ok = true;
      // sq_next pushes the key and the value above the iterator, which puts them at -2 and -1 for
      // WriteSlot. Popping both brings the iterator back to the top for the next step.
      while (ok && SQ_SUCCEEDED(sq_next(v_, -2))) {
        ok = WriteSlot(depth);
        sq_pop(v_, 2);
      }
      sq_pop(v_, 2);  // iterator and container
      path_.pop_back();
      if (!ok) return false;
    }
    // The null tag ends the list, since ReadList stops at a key tag that is neither integer nor
    // string. An empty table is thus just these 4 bytes, and so is a value that is no container.
    return U32(kTagNull);
  }

 private:
  // Key at -2, value at -1.
  bool WriteSlot(int depth) {
    const SQObjectType keyType = sq_gettype(v_, -2);
    if (keyType == OT_INTEGER) {
      SQInteger key = 0;
      sq_getinteger(v_, -2, &key);
      if (!U32(kTagInteger) || !U32(static_cast<std::uint32_t>(key))) return false;
    } else if (keyType == OT_STRING) {
      if (!U32(kTagString) || !String(-2)) return false;
    } else {
      return true;  // slots with other keys are not stored
    }
    const SQObjectType type = sq_gettype(v_, -1);
    if (!U32(static_cast<std::uint32_t>(type))) return false;
    switch (type) {
      case OT_BOOL: {
        SQBool b = SQFalse;
        sq_getbool(v_, -1, &b);
        return Bytes(b ? "\1" : "\0", 1);
      }
      case OT_INTEGER: {
        SQInteger i = 0;
        sq_getinteger(v_, -1, &i);
        return U32(static_cast<std::uint32_t>(i));
      }
      case OT_FLOAT: {
        SQFloat f = 0;
        sq_getfloat(v_, -1, &f);
        std::uint32_t bits;
        static_assert(sizeof(bits) == sizeof(f));
        std::memcpy(&bits, &f, sizeof(bits));
        return U32(bits);
      }
      case OT_STRING: return String(-1);
      case OT_ARRAY: {
        const SQInteger n = sq_getsize(v_, -1);
        if (!U32(static_cast<std::uint32_t>(n))) return false;
        // An empty array is its count alone, with no list and no end tag. ReadValue relies on this
        // and reads a list only when the count is not 0.
        return n == 0 || WriteList(-1, depth + 1);
      }
      case OT_TABLE: return WriteList(-1, depth + 1);
      default: return true;  // only the tag is stored
    }
  }

  // The length goes first and no final zero is stored: a string holding "ab", a zero byte and "cd"
  // becomes the length 2 and "ab".
  bool String(SQInteger idx) {
    const SQChar* s = nullptr;
    sq_getstring(v_, idx, &s);
    // Stored up to the first zero byte.
    const std::uint32_t n = static_cast<std::uint32_t>(strnlen(s, static_cast<size_t>(sq_getsize(v_, idx))));
    return U32(n) && Bytes(s, n);
  }

  // Low byte first, whatever the machine's own order: 0x01020304 is stored as 04 03 02 01.
  // SlotReader::U32 puts the bytes together the same way.
  bool U32(std::uint32_t value) {
    const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 24)};
    return Bytes(bytes, 4);
  }

  bool Bytes(const char* data, std::uint32_t n) {
    // Checked before the append, so the output cannot grow past the limit. The false travels up
    // through the nested lists, and SaveTable gives up before it has created a file.
    if (out_.size() + n > kTableFileCapacity) return false;
    out_.append(data, n);
    return true;
  }

  HSQUIRRELVM v_;
  std::string& out_;
  std::vector<const void*> path_;  // the containers being written, outermost first
};

class SlotReader {
 public:
  // The reader keeps a pointer into the caller's buffer and does not own it, so the buffer must
  // outlive the reader. Skip moves data_ and left_ together, which keeps left_ equal to the bytes
  // still unread.
  SlotReader(HSQUIRRELVM v, const char* data, std::uint32_t size) : v_(v), data_(data), left_(size) {}

  // Reads a slot list into the container at idx (absolute index).
  bool ReadList(SQInteger idx, int depth) {
    if (depth > kTableFileMaxDepth) return false;
    const bool isArray = sq_gettype(v_, idx) == OT_ARRAY;
    for (;;) {
      std::uint32_t keyTag;
      if (!U32(keyTag)) return false;
      if (keyTag == kTagInteger) {
        std::uint32_t key;
        if (!U32(key)) return false;
        // A raw set does not lengthen an array, so its size has to be right beforehand. In an
        // array of 3 the indices 0 to 2 pass, while 3 or a negative index fails the whole read.
        if (isArray && (static_cast<SQInteger>(key) < 0 || static_cast<SQInteger>(key) >= sq_getsize(v_, idx)))
          return false;
        sq_pushinteger(v_, static_cast<SQInteger>(key));
      } else if (keyTag == kTagString) {
        if (isArray || !PushString()) return false;
      } else {
        return true;  // the end of the list
      }
      // Key at -1.
      if (!ReadValue(idx, depth)) {
        sq_poptop(v_);
        return false;
      }
    }
  }

 private:
  // Key at -1; reads the value and sets container[key], popping the key.
  bool ReadValue(SQInteger idx, int depth) {
    std::uint32_t tag;
    if (!U32(tag)) return false;
    switch (tag) {
      case kTagBool: {
        if (left_ < 1) return false;
        sq_pushbool(v_, data_[0] != 0 ? SQTrue : SQFalse);
        Skip(1);
        return Set(idx);
      }
      case kTagInteger: {
        std::uint32_t i;
        if (!U32(i)) return false;
        sq_pushinteger(v_, static_cast<SQInteger>(i));
        return Set(idx);
      }
      case kTagFloat: {
        std::uint32_t bits;
        if (!U32(bits)) return false;
        SQFloat f;
        std::memcpy(&f, &bits, sizeof(f));
        sq_pushfloat(v_, f);
        return Set(idx);
      }
      case kTagString: return PushString() && Set(idx);
      case kTagArray: {
        std::uint32_t count;
        if (!U32(count)) return false;
        // Every element is stored as a slot of at least kMinSlotBytes.
        if (count > left_ / kMinSlotBytes) return false;
        // The count was held against the bytes left before this allocation: with 120 bytes left,
        // at most 10 elements are accepted. The new elements start as null.
        sq_newarray(v_, static_cast<SQInteger>(count));
        // sq_gettop gives an absolute index. ReadList pushes keys and values above the container,
        // and a negative index would then point at the wrong value.
        if (count != 0 && !ReadList(sq_gettop(v_), depth + 1)) {
          sq_poptop(v_);
          return false;
        }
        return Set(idx);
      }
      case kTagTable:
        sq_newtable(v_);
        if (!ReadList(sq_gettop(v_), depth + 1)) {
          sq_poptop(v_);
          return false;
        }
        return Set(idx);
      default:
        // WriteSlot stored nothing behind such a tag, so reading goes on with the next key. A
        // table lacks the slot afterwards, and an array element stays null.
        sq_poptop(v_);  // the key: nothing is set
        return true;
    }
  }

  // Key at -2, value at -1: container[key] = value.
  bool Set(SQInteger idx) {
    if (SQ_SUCCEEDED(sq_rawset(v_, idx))) return true;
    sq_pop(v_, 2);
    return false;
  }

  bool PushString() {
    std::uint32_t n;
    if (!U32(n) || n > left_) return false;
    // The stored bytes have no final zero, so the length is passed along. The VM makes its own
    // copy, and the buffer may go once reading is done.
    sq_pushstring(v_, data_, static_cast<SQInteger>(n));
    Skip(n);
    return true;
  }

  bool U32(std::uint32_t& out) {
    if (left_ < 4) return false;
    // Read as unsigned, because a byte of 0x80 or more in a signed char would be negative and set
    // the higher bits when widened.
    const auto* b = reinterpret_cast<const unsigned char*>(data_);
    out = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
          static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    Skip(4);
    return true;
  }

  void Skip(std::uint32_t n) {
    data_ += n;
    left_ -= n;
  }

  HSQUIRRELVM v_;
  const char* data_;
  std::uint32_t left_;
};

// Copies every slot of the table at from into the table at to (raw sets).
void MergeSlots(HSQUIRRELVM v, SQInteger from, SQInteger to) {
  sq_pushnull(v);
  // Both indices must be absolute, as the iterator and the pairs move the top of the stack. The
  // writes go to a different table from the one being walked, so they do not disturb the
  // iteration.
  while (SQ_SUCCEEDED(sq_next(v, from))) {
    if (SQ_FAILED(sq_rawset(v, to))) sq_pop(v, 2);
  }
  sq_poptop(v);
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  CFileWriter writer;
  if (!writer.Open(path.c_str())) return false;
  const bool ok = bytes.empty() || (writer.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())) &&
                                    writer.GetBytesRead() == bytes.size());
  // Closed before returning, since SaveTable moves or deletes the file next.
  writer.Close();
  return ok;
}

// Creates a new empty file beside path, named "<path>.<tag>.tmp" with a tag no existing file has.
bool CreateUniqueSibling(const char* path, std::string& created) {
  static std::atomic<std::uint32_t> counter{0};
  const std::uint32_t seed = timeGetTime() * 2654435761u;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tag[16];
    // Successive counter values times an odd number differ in their low 32 bits, so a new attempt
    // with the same seed gets a new tag.
    std::snprintf(tag, sizeof tag, "%08x", seed ^ (counter.fetch_add(1) * 0x9E3779B9u));
    std::string name = std::string(path) + "." + tag + ".tmp";
    // CREATE_NEW tests for the name and creates the file in one step, so two processes cannot both
    // get the same one.
    HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      // The empty file goes on holding the name; WriteWholeFile opens it again by that name.
      CloseHandle(h);
      created = std::move(name);
      return true;
    }
    const DWORD error = GetLastError();
    // Only a name already taken is worth another attempt. Other errors, such as a missing folder,
    // would come back each time.
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

// The script-side thunks: argument 1 is `this`, the script's arguments start at 2. A file name is
// taken in its string form, whatever its type, as every string argument of the global functions.
SQInteger SqCreateCSV(HSQUIRRELVM v) {
  const std::string name = ScriptStringArgument(v, 2);
  // A failure reaches the script as the value false rather than as a script error. Returning 1
  // tells the VM that one result is on the stack.
  sq_pushbool(v, CreateCSV(name.c_str(), Sqrat::Object::FromStack(v, 3)) ? SQTrue : SQFalse);
  return 1;
}

SQInteger SqSaveCSV(HSQUIRRELVM v) {
  const std::string name = ScriptStringArgument(v, 2);
  const bool ok = SaveCSV(name.c_str(), Sqrat::Object::FromStack(v, 3), Sqrat::Object::FromStack(v, 4));
  sq_pushbool(v, ok ? SQTrue : SQFalse);
  return 1;
}

SQInteger SqLoadTable(HSQUIRRELVM v) {
  const std::string name = ScriptStringArgument(v, 2);
  sq_pushbool(v, LoadTable(name.c_str(), Sqrat::Object::FromStack(v, 3)) ? SQTrue : SQFalse);
  return 1;
}

SQInteger SqSaveTable(HSQUIRRELVM v) {
  const std::string name = ScriptStringArgument(v, 2);
  sq_pushbool(v, SaveTable(name.c_str(), Sqrat::Object::FromStack(v, 3)) ? SQTrue : SQFalse);
  return 1;
}

}  // namespace

bool CreateCSV(const char* fileName, const Sqrat::Object& table) {
  HSQUIRRELVM v = table.GetVM() ? table.GetVM() : Sqrat::DefaultVM();
  if (!v || table.GetObject()._type != OT_TABLE) {
    ShowCsvBox(fileName, "SqReadCSV-ObjectNotTable");
    return false;
  }
  CsvReader csv;
  if (!csv.Open(fileName)) {
    ShowCsvBox(fileName, "SqReadCSV-FileNotFound");
    return false;
  }
  char cell[kCsvCellBuffer];
  std::vector<std::string> names;
  // The first cell stands above the key column and is read only to get past it; the same goes for
  // the line of types. An empty cell ends either list.
  csv.ReadStringBuffer(sizeof(cell), cell);
  for (;;) {
    csv.ReadStringBuffer(sizeof(cell), cell);
    if (!cell[0]) break;
    names.emplace_back(cell);
  }
  csv.NextRow();
  std::vector<char> types;
  csv.ReadStringBuffer(sizeof(cell), cell);
  for (;;) {
    csv.ReadStringBuffer(sizeof(cell), cell);
    if (!cell[0]) break;
    types.push_back(cell[0]);
  }
  // Names and types are paired by position, so their counts must agree. The caller's table has not
  // been touched yet at this point.
  if (types.size() != names.size()) {
    ShowCsvBox(fileName, "SqReadCSV-DefineError");
    return false;
  }
  Sqrat::StackGuard guard(v);
  table.Push(v);
  const SQInteger target = sq_gettop(v);
  std::string key, text;
  while (csv.NextRow()) {
    csv.ReadString(key);
    if (key.empty()) continue;
    // Keys are stored as strings even when they look like numbers. Names "hp,name", types "i,s"
    // and the row "7,10,Bob" give table["7"] = {hp=10, name="Bob"}. A later row with the same key
    // replaces the earlier one.
    sq_pushstring(v, key.data(), static_cast<SQInteger>(key.size()));
    sq_newtable(v);
    for (size_t c = 0; c < names.size(); ++c) {
      sq_pushstring(v, names[c].data(), static_cast<SQInteger>(names[c].size()));
      // Each case takes exactly one cell, which keeps the reader in step with the columns. Only
      // the first letter of the type counts, and letters without a case of their own are read as
      // strings.
      switch (types[c]) {
        case 'b':
          csv.ReadString(text);
          // Only a small "t" at the start means true, so "1" and "TRUE" are false.
          sq_pushbool(v, !text.empty() && text[0] == 't' ? SQTrue : SQFalse);
          break;
        case 'f': sq_pushfloat(v, csv.ReadFloat()); break;
        case 'h': {
          csv.ReadString(text);
          SQInteger value;
          ReadHexCell(text, value);
          sq_pushinteger(v, value);
          break;
        }
        case 'i': sq_pushinteger(v, csv.ReadInt()); break;
        default:
          csv.ReadString(text);
          sq_pushstring(v, text.data(), static_cast<SQInteger>(text.size()));
          break;
      }
      // The column name and value lie above the row table, which puts it at -3. The set takes both
      // off and leaves the row on top for the next column.
      sq_rawset(v, -3);
    }
    sq_rawset(v, target);
  }
  return true;
}

bool SaveCSV(const char* fileName, const Sqrat::Object& data, const Sqrat::Object& columns) {
  const SQObjectType dataType = data.GetObject()._type;
  HSQUIRRELVM v = data.GetVM();
  // Tested before the file is opened, so a wrong argument leaves the file alone.
  if (!v || (dataType != OT_TABLE && dataType != OT_ARRAY)) return false;
  CFileWriter writer;
  if (!writer.Open(fileName)) return false;
  // A write that moves fewer bytes than asked (a full disk) makes the save false.
  bool written = true;
  auto write = [&](const std::string& text) {
    if (!writer.Write(text.data(), static_cast<std::uint32_t>(text.size())) || writer.GetBytesRead() != text.size())
      written = false;
  };
  Sqrat::StackGuard guard(v);
  std::vector<std::string> names;
  if (columns.GetObject()._type == OT_ARRAY) {
    std::string header = "\"key\"";
    columns.Push(v);
    const SQInteger n = sq_getsize(v, -1);
    for (SQInteger i = 0; i < n; ++i) {
      sq_pushinteger(v, i);
      // The failed lookup has already taken the index off, so the column array is on top again for
      // the next round.
      if (SQ_FAILED(sq_rawget(v, -2))) continue;
      header += ",\"" + ValueText(v, -1) + "\"";
      if (sq_gettype(v, -1) == OT_STRING) names.push_back(ValueText(v, -1));
      sq_poptop(v);
    }
    sq_poptop(v);
    header += "\r\n";
    write(header);
  }
  data.Push(v);
  sq_pushnull(v);
  std::string line;
  while (SQ_SUCCEEDED(sq_next(v, -2))) {
    if (KeyText(v, -2, line)) {
      // With string columns the rows must be tables, without them arrays; a row of the other kind
      // is left out. Columns ["hp"] and the data {7={hp=10}} give the row "7,10".
      if (names.empty() ? WriteCSVArray(v, line) : WriteCSVTable(v, line, names)) write(line);
    }
    sq_pop(v, 2);
  }
  writer.Close();
  return written;
}

bool WriteTableSlots(HSQUIRRELVM v, SQInteger idx, std::string& out) {
  out.clear();
  SlotWriter writer(v, out);
  return writer.WriteList(idx, 0);
}

bool ReadTableSlots(HSQUIRRELVM v, SQInteger idx, const char* data, std::uint32_t size) {
  Sqrat::StackGuard guard(v);
  // Turns an index from the top into an absolute one: with five values on the stack, -1 becomes 5.
  const SQInteger absolute = idx < 0 ? sq_gettop(v) + idx + 1 : idx;
  SlotReader reader(v, data, size);
  // A false result can leave the container partly filled, which is why LoadTable passes a scratch
  // one.
  return reader.ReadList(absolute, 0);
}

bool SaveTable(const char* fileName, const Sqrat::Object& table) {
  HSQUIRRELVM v = table.GetVM() ? table.GetVM() : Sqrat::DefaultVM();
  if (!v) return false;
  std::string slots;
  {
    Sqrat::StackGuard guard(v);
    table.Push(v);
    if (!WriteTableSlots(v, -1, slots)) return false;
  }
  // Compression can make short or irregular data longer, hence the spare room. An empty table has
  // 4 bytes of slots and gets a capacity of 1028.
  const std::uint32_t capacity = static_cast<std::uint32_t>(slots.size()) + 1024;
  std::string file(4 + static_cast<size_t>(capacity), '\0');
  const std::uint32_t n =
      CompressBuffer(slots.data(), static_cast<std::uint32_t>(slots.size()), file.data() + 4, capacity);
  if (n == 0) return false;
  // The compressed length goes into the first four bytes, low byte first: 300 is stored as 2C 01
  // 00 00.
  for (int i = 0; i < 4; ++i) file[static_cast<size_t>(i)] = static_cast<char>(n >> (8 * i));
  file.resize(4 + static_cast<size_t>(n));
  // The new file replaces the old one only once it is complete. It is written under a name of its
  // own beside the target, so that no file of the user's is overwritten or removed on the way.
  std::string temporary;
  if (!CreateUniqueSibling(fileName, temporary)) return false;
  if (!WriteWholeFile(temporary, file)) {
    DeleteFileA(temporary.c_str());
    return false;
  }
  // Both names are in one folder and so on one volume, which this call needs, as it does not allow
  // a copy between volumes. If it fails, the old file is still there and only the temporary one is
  // deleted.
  if (!MoveFileExA(temporary.c_str(), fileName, MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileA(temporary.c_str());
    return false;
  }
  return true;
}

bool LoadTable(const char* fileName, const Sqrat::Object& table) {
  HSQUIRRELVM v = table.GetVM() ? table.GetVM() : Sqrat::DefaultVM();
  const SQObjectType type = table.GetObject()._type;
  if (!v || (type != OT_TABLE && type != OT_ARRAY)) return false;
  CFileReader reader;
  if (!reader.Open(fileName)) return false;
  std::uint32_t n = 0;
  unsigned char head[4];
  if (!reader.Read(head, 4) || reader.GetBytesRead() != 4) return false;
  n = static_cast<std::uint32_t>(head[0]) | static_cast<std::uint32_t>(head[1]) << 8 |
      static_cast<std::uint32_t>(head[2]) << 16 | static_cast<std::uint32_t>(head[3]) << 24;
  const std::uint32_t size = reader.GetSize();
  const std::uint32_t available = size > 4 ? size - 4 : 0;
  // Added in 64 bits, because a stored length near the 32-bit limit would wrap to a small number.
  // The smaller of this and the bytes available decides how much is allocated and read.
  const std::uint64_t wanted = static_cast<std::uint64_t>(n) + kReadSlack;
  const std::uint32_t toRead = wanted < available ? static_cast<std::uint32_t>(wanted) : available;
  std::vector<char> compressed(toRead);
  if (toRead != 0 && (!reader.Read(compressed.data(), toRead) || reader.GetBytesRead() != toRead)) return false;
  auto slots = std::make_unique<char[]>(kUncompressCapacity);
  const std::uint32_t length = UncompressBuffer(compressed.data(), toRead < n ? toRead : n, slots.get());
  if (length == 0) return false;
  // Parse into a scratch container; only a complete parse reaches the caller's table.
  Sqrat::StackGuard guard(v);
  table.Push(v);
  const SQInteger target = sq_gettop(v);
  // The scratch has the type of the target and, for an array, its length as well, because ReadList
  // checks indices against it. The file holds no count for the outermost array, so the caller's
  // size decides.
  if (type == OT_TABLE)
    sq_newtable(v);
  else
    sq_newarray(v, sq_getsize(v, target));
  const SQInteger scratch = sq_gettop(v);
  if (!ReadTableSlots(v, scratch, slots.get(), length)) return false;
  if (type == OT_TABLE) {
    // Slots the file does not name stay in the caller's table. A nested table from the file
    // replaces the old value as a whole and is not merged into it.
    MergeSlots(v, scratch, target);
  } else {
    // An array keeps its size: only the indices the file holds are replaced.
    const SQInteger count = sq_getsize(v, scratch);
    for (SQInteger i = 0; i < count; ++i) {
      // The index is pushed twice: the lookup uses up the upper one, and the lower one is left
      // under the value as the key for the set.
      sq_pushinteger(v, i);
      sq_pushinteger(v, i);
      sq_rawget(v, scratch);
      // Null marks an index the file did not fill, so the caller's element is kept and the index
      // and the null are dropped.
      if (sq_gettype(v, -1) == OT_NULL) {
        sq_pop(v, 2);
        continue;
      }
      sq_rawset(v, target);
    }
  }
  return true;
}

void BindScriptTableFunctions(Sqrat::TableBase& table) {
  table.BindNative("CreateCSV", &SqCreateCSV);
  table.BindNative("SaveCSV", &SqSaveCSV);
  table.BindNative("LoadTable", &SqLoadTable);
  table.BindNative("SaveTable", &SqSaveTable);
}
