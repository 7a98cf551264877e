/* _crtdefs.h - shared by the DOS C runtime's headers: C linkage from C++. */
#pragma once

#ifdef __cplusplus
#define __CRT_BEGIN extern "C" {
#define __CRT_END }
#else
#define __CRT_BEGIN
#define __CRT_END
#endif
