// Which form of the colour loops a build compiles. SSE2 is part of every
// x86-64 processor; 32-bit builds may lack it and take the portable loops,
// as does a build configured with BRISOLENT_PORTABLE=ON, which `make test`
// runs beside the default one. Both forms give the same answers.
#pragma once

#if (defined(__SSE2__) || defined(_M_X64)) && !defined(BRISOLENT_PORTABLE)
#define BRISOLENT_SSE2 1
#include <emmintrin.h>
#else
#define BRISOLENT_SSE2 0
#endif

// The SSE2 error diffusion needs GCC's or Clang's inline assembly as well.
#if BRISOLENT_SSE2 && defined(__GNUC__)
#define BRISOLENT_DIFFUSION_SSE2 1
#else
#define BRISOLENT_DIFFUSION_SSE2 0
#endif
