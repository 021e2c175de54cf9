// Test and soak controls of the kernel stand-in.
#pragma once

#include <cstddef>

// Kernel handles (events, threads, mutexes, files, ...) open in the process right now.
std::size_t OrvOpenKernelHandles();
