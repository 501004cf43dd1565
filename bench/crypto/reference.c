/* The same library's throughput on the same inputs as crypto.js: SHA-256 and AES-128-CTR of
   1 MiB of "a", milliseconds per run. */
#include <mbedtls/aes.h>
#include <mbedtls/sha256.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

int main(void) {
  const size_t n = 1 << 20;
  const int reps = 10;
  unsigned char *in = malloc(n), *out = malloc(n), digest[32], key[16] = {0}, iv[16], block[16];
  memset(in, 'a', n);
  double t = now();
  for (int i = 0; i < reps; i++) mbedtls_sha256_ret(in, n, digest, 0);
  printf("sha256 %.1f ms\n", (now() - t) / reps * 1e3);
  mbedtls_aes_context aes;
  mbedtls_aes_init(&aes);
  mbedtls_aes_setkey_enc(&aes, key, 128);
  t = now();
  for (int i = 0; i < reps; i++) {
    size_t offset = 0;
    memset(iv, 0, sizeof iv);
    mbedtls_aes_crypt_ctr(&aes, n, &offset, iv, block, in, out);
  }
  printf("aes-ctr %.1f ms\n", (now() - t) / reps * 1e3);
  mbedtls_aes_free(&aes);
  free(in);
  free(out);
  return 0;
}
