// The process entry: the program reads no command line; it hands the application its devices and
// the game scene its services, and runs WinMain with the process instance.
#include "app/game_services.h"
#include "app/program_devices.h"
#include "framework/app/application.h"
#include "framework/app/win_main.h"

int main() {
  g_Application.SetDevices(&GetProgramDevices());
  SetGameServices(&GetProgramGameServices());
  char commandLine[] = "";
  return WinMain(GetModuleHandleA(nullptr), nullptr, commandLine, SW_SHOWDEFAULT);
}
