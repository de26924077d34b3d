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

/* Evaluates the first ActivationRules element of "package.xml" against the
 * devices of "validation.xml", both in the current directory. Returns the
 * demands of the first holding rule (lowest index): 4 reboot, 2 power cycle,
 * 1 controller reset; 0 when nothing is required, no rule holds or anything
 * fails (details in the diagnostic log, "activationre.log" unless another
 * diagnostic log is open). A holding rule with a non-empty message replaces
 * the message returned by GetActivationRuleMessage. Not reentrant. */
uint32_t EvaluateActivationRules(void);

/* The message of the last holding rule that had one, followed by two line
 * feeds; NULL before any. Unlike the other texts of this interface it stays
 * owned by the library: do not free it; it is valid until a later
 * EvaluateActivationRules replaces it. */
const char* GetActivationRuleMessage(void);

/* ---- Management controller ----------------------------------------------- */

/* ---- Identity module ----------------------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* QR_PLATFORM_H */
