#include "model/anim/model_file.h"

#include <cstdio>

// Plain files only until the package-aware OpenFileReader is available to this library.
bool ReadModelFile(const char* fileName, std::vector<std::uint8_t>& out) {
    out.clear();
    if (!fileName) return false;
    std::FILE* f = std::fopen(fileName, "rb");
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        out.resize(static_cast<std::size_t>(size));
        ok = std::fread(out.data(), 1, out.size(), f) == out.size();
    }
    std::fclose(f);
    if (!ok) out.clear();
    return ok;
}
