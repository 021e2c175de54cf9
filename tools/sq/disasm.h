// `sq -l`: a readable listing of a compiled closure stream (instructions, literals, locals, lines).
#pragma once

#include <cstdio>
#include <string>

// Prints every function of the stream in data to out; on a malformed stream returns false with the
// reason in err (what was printed so far stays printed).
bool ListClosure(const std::string& data, FILE* out, std::string& err);
