/*
 * Builds the exporting side: the define must precede the include.
 */
#define STANDIN_SIBLING_BUILD
#include "tests/shell/win32/standin_runtime/sibling.h"

const char* standin_sibling_mark() { return "standin_sibling.dll"; }
