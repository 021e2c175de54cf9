// Math library: single-precision functions over script numbers, abs, srand/rand and the constants.
#include <cmath>
#include <cstdlib>

#include "sqstd_internal.h"
#include "sqstdmath.h"

namespace {

// Exposes C math to scripts through thin native functions: arguments come from stack slot 2
// upwards, since slot 1 holds `this`, and one result is pushed. The Unary and Binary templates
// turn a plain float function into such a native, and kMathFunctions ties the natives to script
// names and argument checks. Random numbers use the C library's generator, whose state belongs to
// the process, so VMs in one process share it.
constexpr SQFloat kPi = 3.14159265358979323846f;

// F is a template argument because a native receives only the VM and could not be told which
// function to run. The ".n" mask guarantees a number in slot 2.
template <float (*F)(float)>
SQInteger Unary(HSQUIRRELVM v) {
  SQFloat f;
  sq_getfloat(v, 2, &f);
  sq_pushfloat(v, F(f));
  return 1;
}

template <float (*F)(float, float)>
SQInteger Binary(HSQUIRRELVM v) {
  SQFloat a, b;
  sq_getfloat(v, 2, &a);
  sq_getfloat(v, 3, &b);
  sq_pushfloat(v, F(a, b));
  return 1;
}

// The std functions are overloaded; these wrappers give the templates one exact float signature
// each.
float Sqrt(float x) { return std::sqrt(x); }
float Sin(float x) { return std::sin(x); }
float Cos(float x) { return std::cos(x); }
float Asin(float x) { return std::asin(x); }
float Acos(float x) { return std::acos(x); }
float Log(float x) { return std::log(x); }
float Log10(float x) { return std::log10(x); }
float Tan(float x) { return std::tan(x); }
float Atan(float x) { return std::atan(x); }
float Floor(float x) { return std::floor(x); }
float Ceil(float x) { return std::ceil(x); }
float Exp(float x) { return std::exp(x); }
float Fabs(float x) { return std::fabs(x); }
// y comes first, as in C, so scripts call atan2(y, x).
float Atan2(float y, float x) { return std::atan2(y, x); }
float Pow(float x, float y) { return std::pow(x, y); }

SQInteger math_abs(HSQUIRRELVM v) {
  SQInteger n;
  sqstd::GetInteger(v, 2, &n);
  // Computed unsigned so that the smallest integer wraps onto itself instead of overflowing.
  uint32_t u = static_cast<uint32_t>(n);
  // For -5, u is 0xFFFFFFFB and 0u - u gives 5.
  sq_pushinteger(v, static_cast<SQInteger>(n < 0 ? 0u - u : u));
  return 1;
}

SQInteger math_srand(HSQUIRRELVM v) {
  SQInteger seed;
  sqstd::GetInteger(v, 2, &seed);
  // A negative seed wraps to a large unsigned value and is still repeatable.
  std::srand(static_cast<unsigned>(seed));
  return 0;
}

SQInteger math_rand(HSQUIRRELVM v) {
  sq_pushinteger(v, static_cast<SQInteger>(std::rand()));
  return 1;
}

// Counts include `this`, so one-argument functions say 2. The null mask of rand skips type checks.
const SQRegFunction kMathFunctions[] = {
    {"sqrt", sqstd::Safe<Unary<Sqrt>>, 2, ".n"},
    {"sin", sqstd::Safe<Unary<Sin>>, 2, ".n"},
    {"cos", sqstd::Safe<Unary<Cos>>, 2, ".n"},
    {"asin", sqstd::Safe<Unary<Asin>>, 2, ".n"},
    {"acos", sqstd::Safe<Unary<Acos>>, 2, ".n"},
    {"log", sqstd::Safe<Unary<Log>>, 2, ".n"},
    {"log10", sqstd::Safe<Unary<Log10>>, 2, ".n"},
    {"tan", sqstd::Safe<Unary<Tan>>, 2, ".n"},
    {"atan", sqstd::Safe<Unary<Atan>>, 2, ".n"},
    {"atan2", sqstd::Safe<Binary<Atan2>>, 3, ".nn"},
    {"pow", sqstd::Safe<Binary<Pow>>, 3, ".nn"},
    {"floor", sqstd::Safe<Unary<Floor>>, 2, ".n"},
    {"ceil", sqstd::Safe<Unary<Ceil>>, 2, ".n"},
    {"exp", sqstd::Safe<Unary<Exp>>, 2, ".n"},
    {"fabs", sqstd::Safe<Unary<Fabs>>, 2, ".n"},
    {"srand", sqstd::Safe<math_srand>, 2, ".n"},
    {"rand", sqstd::Safe<math_rand>, 1, nullptr},
    {"abs", sqstd::Safe<math_abs>, 2, ".n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" SQRESULT sqstd_register_mathlib(HSQUIRRELVM v) {
  SQInteger top = sq_gettop(v);
  sqstd::RegisterFunctions(v, top, kMathFunctions);
  // Lets scripts scale the result of rand, which lies between 0 and this value.
  sq_pushstring(v, "RAND_MAX", -1);
  sq_pushinteger(v, RAND_MAX);
  sq_newslot(v, top, SQFalse);
  sq_pushstring(v, "PI", -1);
  sq_pushfloat(v, kPi);
  sq_newslot(v, top, SQFalse);
  sq_settop(v, top);
  return SQ_OK;
}
