/*
 * Deletes the lock's section; no thread may still hold it.
 */
#include "framework/core/critical_section.h"

namespace QV {

CCriticalSection::~CCriticalSection() { DeleteCriticalSection(&section_); }

}  // namespace QV
