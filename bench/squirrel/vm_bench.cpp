// Script VM against the same work written in plain C++: the ratio is what matters, not the times.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <unordered_map>

#include "squirrel.h"

namespace {

// Compiles src once (it must define function `run(n)`), then calls run(n) per iteration.
class ScriptRunner {
 public:
  // Leaves two values on the VM stack for the object's whole life: the root table, and above it
  // the closure `run`. The first call executes the compiled script with the root table as `this`,
  // which is what defines `run`; sq_get then replaces the pushed name with the closure.
  explicit ScriptRunner(const char* src) : v_(sq_open(1024)) {
    sq_compilebuffer(v_, src, (SQInteger)strlen(src), "bench", SQFalse);
    sq_pushroottable(v_);
    sq_call(v_, 1, SQFalse, SQFalse);
    sq_pop(v_, 1);
    sq_pushroottable(v_);
    sq_pushstring(v_, "run", -1);
    sq_get(v_, -2);
  }
  ~ScriptRunner() { sq_close(v_); }
  SQInteger Run(SQInteger n) {
    // Calls a copy of the closure, as the original has to stay on the stack for the next
    // iteration. The call takes two arguments, `this` and n, and replaces them with the result;
    // popping the result and the copy restores the stack.
    sq_push(v_, -1);
    sq_pushroottable(v_);
    sq_pushinteger(v_, n);
    sq_call(v_, 2, SQTrue, SQFalse);
    SQInteger r = 0;
    sq_getinteger(v_, -1, &r);
    sq_pop(v_, 2);
    return r;
  }

 private:
  HSQUIRRELVM v_;
};

int NativeFib(int n) { return n < 2 ? n : NativeFib(n - 1) + NativeFib(n - 2); }

void BM_FibScript(benchmark::State& state) {
  ScriptRunner r("function run(n) { return n < 2 ? n : run(n - 1) + run(n - 2); }");
  // run(20) returns 6765 after 21891 calls, so call overhead dominates; compilation lies outside
  // the timed loop.
  for (auto _ : state) benchmark::DoNotOptimize(r.Run(20));
}
void BM_FibNative(benchmark::State& state) {
  int n = 20;
  for (auto _ : state) {
    // Hides the constant 20, or the compiler could work the answer out beforehand.
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(NativeFib(n));
  }
}

void BM_LoopScript(benchmark::State& state) {
  ScriptRunner r("function run(n) { local s = 0; for (local i = 0; i < n; i++) s += i % 7; return s; }");
  for (auto _ : state) benchmark::DoNotOptimize(r.Run(100000));
}
void BM_LoopNative(benchmark::State& state) {
  for (auto _ : state) {
    int s = 0;
    for (int i = 0; i < 100000; i++) {
      // Keeps the loop from being folded into its result, 299995.
      benchmark::DoNotOptimize(i);
      s += i % 7;
    }
    benchmark::DoNotOptimize(s);
  }
}

void BM_TableScript(benchmark::State& state) {
  ScriptRunner r(
      "function run(n) { local t = {}; for (local i = 0; i < n; i++) t[\"k\" + i] <- i;"
      " local s = 0; for (local i = 0; i < n; i++) s += t[\"k\" + i]; return s; }");
  for (auto _ : state) benchmark::DoNotOptimize(r.Run(2000));
}
void BM_TableNative(benchmark::State& state) {
  for (auto _ : state) {
    // Built anew in each iteration, as the script's local table is.
    std::unordered_map<std::string, int> t;
    for (int i = 0; i < 2000; i++) t["k" + std::to_string(i)] = i;
    int s = 0;
    for (int i = 0; i < 2000; i++) s += t["k" + std::to_string(i)];
    benchmark::DoNotOptimize(s);
  }
}

}  // namespace

BENCHMARK(BM_FibScript);
BENCHMARK(BM_FibNative);
BENCHMARK(BM_LoopScript);
BENCHMARK(BM_LoopNative);
BENCHMARK(BM_TableScript);
BENCHMARK(BM_TableNative);
BENCHMARK_MAIN();
