/* Executes one AVX-512 instruction and prints its result: the control that
 * shows a processor or emulator without AVX-512 refusing it (SIGILL). */
#include <immintrin.h>
#include <stdio.h>

__attribute__((target("avx512f"), noinline)) static int sum_doubled(int x) {
  __m512i v = _mm512_set1_epi32(x);
  v = _mm512_add_epi32(v, v);
  return _mm512_reduce_add_epi32(v);
}

int main(int argc, char** argv) {
  (void)argv;
  printf("%d\n", sum_doubled(argc));
  return 0;
}
