#include "model/anim/model_file.h"

#include "framework/io/file_reader.h"

bool ReadModelFile(const char* fileName, std::vector<std::uint8_t>& out) {
    out.clear();
    if (!fileName) return false;
    CFileReader* reader = nullptr;
    if (!OpenFileReader(&reader, fileName)) return false;
    const std::uint32_t size = reader->GetSize();
    out.resize(size);
    std::uint32_t got = 0;
    // A read may deliver fewer bytes than asked; one that delivers none ends a file that is shorter
    // than its size said.
    while (got < size) {
        if (!reader->Read(out.data() + got, size - got) || reader->GetBytesRead() == 0) break;
        got += reader->GetBytesRead();
    }
    ReleaseFileReader(&reader);
    if (got != size) {
        out.clear();
        return false;
    }
    return true;
}
