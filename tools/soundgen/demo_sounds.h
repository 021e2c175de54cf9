// The demo's generated sound files by package path: looping music with its loop points (one second
// of intro, then a four-second loop that ends where the file ends), a play-once jingle, an ambient
// loop, effect and voice waves in the converted ".cv3" form, and an Ogg voice line. Pure; any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace soundgen {

std::vector<std::pair<std::string, std::string>> DemoSoundFiles();

}  // namespace soundgen
