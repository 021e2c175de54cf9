// The process entry: the program reads no command line; it wires the game scene's subsystems and
// the application's devices, and runs WinMain with the process instance.
#include "app/game_wiring.h"
#include "framework/app/win_main.h"

int main() {
  WireProgram();
  char commandLine[] = "";
  return WinMain(GetModuleHandleA(nullptr), nullptr, commandLine, SW_SHOWDEFAULT);
}
