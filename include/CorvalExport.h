#pragma once

// CORVAL_API marks what the CorvalCodecs library exports; everything else stays
// hidden (ELF builds use -fvisibility=hidden). CorvalCodecs_EXPORTS is set while
// the library itself is built; CORVAL_STATIC builds it without any decoration.
#if defined(CORVAL_STATIC)
#  define CORVAL_API
#elif defined(_WIN32) || defined(__CYGWIN__)
#  if defined(CorvalCodecs_EXPORTS)
#    define CORVAL_API __declspec(dllexport)
#  else
#    define CORVAL_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define CORVAL_API __attribute__((visibility("default")))
#else
#  define CORVAL_API
#endif
