#include "framework/app/logo.h"

int CLogo::Update() { return 0; }
