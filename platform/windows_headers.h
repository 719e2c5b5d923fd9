// <windows.h> for the kernel32-backed services. kernel.h declares the
// Windows 3.x names (GMEM_MOVEABLE, OF_READ, FILE_BEGIN, HFILE_ERROR, ...) in
// namespace grafio, and <windows.h> defines several of them as macros, which
// would rewrite those declarations. So kernel32's values are kept here under
// their own names and the clashing macros are removed.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace grafio::win32 {

constexpr UINT kMoveable = GMEM_MOVEABLE;
constexpr UINT kZeroInit = GMEM_ZEROINIT;
constexpr DWORD kFileBegin = FILE_BEGIN;
constexpr DWORD kFileCurrent = FILE_CURRENT;
constexpr DWORD kFileEnd = FILE_END;

}  // namespace grafio::win32

#undef GMEM_MOVEABLE
#undef GMEM_NODISCARD
#undef GMEM_ZEROINIT
#undef OF_READ
#undef OF_SHARE_DENY_WRITE
#undef HFILE_ERROR
#undef FILE_BEGIN
#undef FILE_CURRENT
#undef FILE_END
