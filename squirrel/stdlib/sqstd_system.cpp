// System library of the command-line interpreter: environment, commands, clock and date, and removing
// and renaming plain files (with the same path rule as the io library).
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "sqstd_internal.h"
#include "sqstdsystem.h"

namespace {

SQInteger sys_getenv(HSQUIRRELVM v) {
  const SQChar *name;
  sq_getstring(v, 2, &name);
  const char *value = std::getenv(name);
  // An unset variable gives null in the script, which keeps it apart from one set to an empty
  // text.
  if (!value) return 0;
  sq_pushstring(v, value, -1);
  return 1;
}

// Runs the command through the shell: the interpreter's scripts are trusted like any program it runs.
SQInteger sys_system(HSQUIRRELVM v) {
  const SQChar *cmd;
  sq_getstring(v, 2, &cmd);
  // Output still held in stdio buffers would otherwise appear after the output of the command.
  std::fflush(nullptr);
  sq_pushinteger(v, std::system(cmd));
  return 1;
}

SQInteger sys_clock(HSQUIRRELVM v) {
  // This is processor time, not wall time. Both sides are converted before dividing, so fractions
  // survive: 1500000 ticks at 1000000 per second give 1.5.
  sq_pushfloat(v, static_cast<SQFloat>(std::clock()) / static_cast<SQFloat>(CLOCKS_PER_SEC));
  return 1;
}

SQInteger sys_time(HSQUIRRELVM v) {
  sq_pushinteger(v, static_cast<SQInteger>(std::time(nullptr)));
  return 1;
}

SQInteger sys_remove(HSQUIRRELVM v) {
  const SQChar *path;
  sq_getstring(v, 2, &path);
  if (std::remove(sqstd::ResolveReadPath(path).c_str()) != 0) return sq_throwerror(v, "remove() failed");
  return 0;
}

SQInteger sys_rename(HSQUIRRELVM v) {
  const SQChar *from, *to;
  sq_getstring(v, 2, &from);
  sq_getstring(v, 3, &to);
  // The source must exist, so its case may be corrected. The target only has its slashes turned
  // and keeps the spelling the script chose. On POSIX an existing target file is replaced.
  if (std::rename(sqstd::ResolveReadPath(from).c_str(), sqstd::SlashPath(to).c_str()) != 0)
    return sq_throwerror(v, "rename() failed");
  return 0;
}

void SetField(HSQUIRRELVM v, const char *name, SQInteger value) {
  sq_pushstring(v, name, -1);
  sq_pushinteger(v, value);
  sq_newslot(v, -3, SQFalse);
}

SQInteger sys_date(HSQUIRRELVM v) {
  std::time_t t = std::time(nullptr);
  SQInteger format = 'l';
  // Slot 1 is `this`, so a top above 1 means a time was passed. Without one the current time is
  // used, and the format stays 'l' for local time; 'u' selects UTC.
  if (sq_gettop(v) > 1) {
    SQInteger it;
    sqstd::GetInteger(v, 2, &it);
    t = static_cast<std::time_t>(it);
    if (sq_gettop(v) > 2) sqstd::GetInteger(v, 3, &format);
  }
  std::tm tm{};
  bool ok;
  if (format == 'u')
    ok = gmtime_r(&t, &tm) != nullptr;
  else if (format == 'l')
    ok = localtime_r(&t, &tm) != nullptr;
  else
    return sq_throwerror(v, "invalid format");
  // The conversion fails when the year of a huge time value does not fit in an int.
  if (!ok) return sq_throwerror(v, "crt api failure");
  sq_newtable(v);
  SetField(v, "sec", tm.tm_sec);
  SetField(v, "min", tm.tm_min);
  SetField(v, "hour", tm.tm_hour);
  SetField(v, "day", tm.tm_mday);
  // Months count from 0, as do wday (0 is Sunday) and yday. Only the year is shifted: 124 becomes
  // 2024.
  SetField(v, "month", tm.tm_mon);
  SetField(v, "year", tm.tm_year + 1900);
  SetField(v, "wday", tm.tm_wday);
  SetField(v, "yday", tm.tm_yday);
  return 1;
}

// A count of -1 makes every argument of date optional, since `this` alone meets the minimum; the
// mask still checks those that are given.
const SQRegFunction kSystemFunctions[] = {
    {"getenv", sqstd::Safe<sys_getenv>, 2, ".s"},  {"system", sqstd::Safe<sys_system>, 2, ".s"},
    {"clock", sqstd::Safe<sys_clock>, 1, nullptr}, {"time", sqstd::Safe<sys_time>, 1, nullptr},
    {"date", sqstd::Safe<sys_date>, -1, ".nn"},    {"remove", sqstd::Safe<sys_remove>, 2, ".s"},
    {"rename", sqstd::Safe<sys_rename>, 3, ".ss"}, {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" SQInteger sqstd_register_systemlib(HSQUIRRELVM v) {
  SQInteger top = sq_gettop(v);
  // top is the index of the table the caller left on the stack, and the functions become its
  // slots.
  sqstd::RegisterFunctions(v, top, kSystemFunctions);
  sq_settop(v, top);
  return SQ_OK;
}
