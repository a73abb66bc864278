// The first object: the hook's constructor and the exported call through it.
#include "hook.h"

Hook::Hook() : fn(nullptr) {}

extern "C" int call_hook() { return hook.fn != nullptr ? hook.fn() : -1; }
