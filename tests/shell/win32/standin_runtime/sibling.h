#pragma once

// standin_sibling.dll: a DLL the stand-in runtime imports by name, as the real runtime's DLL
// imports the DLLs beside it.

#ifdef STANDIN_SIBLING_BUILD
#define STANDIN_SIBLING_API extern "C" __declspec(dllexport)
#else
#define STANDIN_SIBLING_API extern "C" __declspec(dllimport)
#endif

// A fixed text, so the record shows the sibling was loaded and called.
STANDIN_SIBLING_API const char* standin_sibling_mark();
