// A hook as the library's layers declare theirs: an inline variable with a
// constructor that runs at start-up, which start-up code of a later object
// sets.
#pragma once

struct Hook {
  Hook(); // out of line: the variable has a dynamic initialiser
  int (*fn)();
};
inline Hook hook;
