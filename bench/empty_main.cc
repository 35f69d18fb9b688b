// The floor of any C++ program here: a main that does nothing, in a program that loads the C++
// runtime (libstdc++ and what it needs: libm, libgcc_s, the C library) at start, built with the
// agent's compiler and flags. "status" and "clear" are timed against it: what it costs is the
// price of starting a C++ program at all, before any work of the agent's own.
#include <exception>

namespace {

// One reference to the C++ runtime, so that libstdc++ stays among the libraries loaded at start
// where the linker drops the ones a program does not use (--as-needed), as it does for a main
// that names nothing of the standard library. It is read, never called.
void (*volatile const runtimeFunction)() noexcept = &std::terminate;

}  // namespace

int main() { return runtimeFunction == nullptr ? 1 : 0; }
