// Linked into every test executable of the asan tree only: shared objects stay mapped until the process
// ends. SDL unloads the GL driver stack (libEGL, the Mesa driver, LLVM) when its video subsystem quits;
// once a module is unmapped, LeakSanitizer can neither scan its globals (so every cache the driver still
// holds looks leaked) nor name its frames (so no suppression can match them). Keeping the modules loaded
// turns those false reports into reachable memory; leaks in our own code are reported as before.
// Any thread may call it: it touches no state.

extern "C" int dlclose(void*) { return 0; }
