/* The platform library's whole flat interface.
 *
 * Texts cross this interface as NUL-terminated UTF-8 allocated with malloc;
 * the caller frees them with free. Failures are reported as null, false, 0 or
 * -1; no exception ever escapes a function declared here. */
#ifndef QR_PLATFORM_H
#define QR_PLATFORM_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- SMBIOS inventory ---------------------------------------------------- */

/* ---- Activation rules ---------------------------------------------------- */

/* ---- Management controller ----------------------------------------------- */

/* ---- Identity module ----------------------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* QR_PLATFORM_H */
