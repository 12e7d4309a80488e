/*
 * Sets a build macro before its header, then returns a fixed name.
 */
#define STANDIN_SIBLING_BUILD
#include "tests/win32_shell/standin_runtime/sibling.h"

const char* standin_sibling_mark() { return "standin_sibling.dll"; }
