// The recorder of the game thread's passes, turned on by settings (nothing is installed without):
//   ORV_REPLAY_LOG=FILE    one line per pass: the pass, a checksum of the presented frame (the back
//                          buffer read back; "-" when nothing was presented), a checksum of the
//                          World's state ("-" without a World) and one per state component
//                          (name=checksum)
//   ORV_REPLAY_STATE=FILE  the components themselves, one line each: pass, name, text
//   ORV_SOAK_LOG=FILE      the process's memory and handle figures (RSS, heap in use, descriptors,
//                          threads, kernel handles, Direct3D objects, handle-table slots) at pass
//                          3750 (a minute of game time), every ORV_SOAK_EVERY passes (default 22500,
//                          six minutes) and when the game ends
// The replay settings make the application run in lock step (each pass updated, drawn and
// presented before the next) and wait for the texture loader between update, draw and present, so
// that two runs with the same input give the same lines; the soak setting alone leaves the draw
// thread free-running, as the game runs. Main thread before WinMain; the recorder then runs on the
// game thread.
#pragma once

// Installs the recorder as the application's pass observer when a setting asks for it.
void InstallPassRecorder();
