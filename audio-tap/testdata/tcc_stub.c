/* A stand-in for the privacy framework's pre-flight, for the permission
 * tests. It answers AUDIO_TAP_TCC_ANSWER (a decimal, default 0) and appends
 * the service name it was asked about, and whether the second argument was
 * null, to the file named by AUDIO_TAP_TCC_LOG. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* The layout of a platform string as the program hands it over. */
struct platform_string {
  const char* utf8;
};

intptr_t TCCAccessPreflight(const struct platform_string* service, const void* options) {
  const char* log = getenv("AUDIO_TAP_TCC_LOG");
  if (log != NULL) {
    FILE* file = fopen(log, "a");
    if (file != NULL) {
      fprintf(file, "%s %s\n", service ? service->utf8 : "(null)", options == NULL ? "null" : "set");
      fclose(file);
    }
  }
  const char* answer = getenv("AUDIO_TAP_TCC_ANSWER");
  return answer != NULL ? (intptr_t)strtoll(answer, NULL, 10) : 0;
}
