/* The platform library's whole flat interface.
 *
 * Texts cross this interface as NUL-terminated UTF-8 allocated with malloc;
 * the caller frees them with free. Failures are reported as null, false, 0 or
 * -1; no exception ever escapes a function declared here.
 *
 * The archive libqr_platform.a holds everything the library needs of this
 * project; a program that uses it links the archive and these libraries:
 * Link with: -lxml2 -lstdc++ -lpthread -lm */
#ifndef QR_PLATFORM_H
#define QR_PLATFORM_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- SMBIOS inventory ---------------------------------------------------- */

/* Writes "smbios_inv.xml" in the current working directory: one line whose
 * SMBIOSInventory start tag carries BiosVersion, SystemId, ServiceTag,
 * ProductName, VendorName and OEMName, each only when SMBIOS has it. Always
 * true, also when no SMBIOS source is readable (the tag then has no attributes). */
bool CreateSMBIOSInventoryFile(void);

/* The SMBIOS system manufacturer ("Vorn Inc." comes back as "Vorn "), or
 * null when it cannot be read. */
char* GetSMBIOSManufacturerName(void);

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
/* Every request function below needs a successful InitIPMILibrary on the
 * calling thread first; ReleaseIPMILibrary ends the use. One thread at a time. */

/* The controller's lockdown state as last read. */
typedef struct IPMILockdownStatus {
    bool locked;
    uint64_t lockdown_error; /* 0, or the completion code that answered the query */
} IPMILockdownStatus;

/* Loads the IPMI kernel modules if needed and opens the device; false when either fails. */
bool InitIPMILibrary(void);
/* Closes the calling thread's session and drops the library object; returns 1. */
int ReleaseIPMILibrary(void);
/* Asks the controller for a cold reset; true when the request was answered. */
bool send_halvar_reset_cmd(void);
/* Queries the lockdown state; values survive calls whose answer says nothing. */
IPMILockdownStatus getlockdownstatus(void);
/* Identity-module status: 0 none (or unknown), 1 de-brand, 2 string re-brand, 3 complete re-brand,
 * 4 the maker's brand; -1 for an unexpected completion code. */
int32_t GetPMStatus(void);
/* The identity module's product name, or null. */
char* GetProductName(void);
/* The identity module's default product name, or null. */
char* GetDefaultProductName(void);
/* The system identifier as four upper-case hexadecimal digits, or null. */
char* GetDefaultSystemID(void);
/* Opens and closes a secure-update session of the controller; always null. */
char* GetBrandInformationPath(void);
/* True when the server generation code is 0x60, 0x61 or 0x62. */
bool check_is_system_17G(void);
/* Ends the secure update of a two-byte session handle; the transport result (0 success). */
uint32_t EndSecureUpdate(const uint8_t* handle);
/* Closes the secure-update session of a two-byte handle; the transport result (0 success). */
uint32_t CloseKestoSession(const uint8_t* handle);

/* ---- Identity module ----------------------------------------------------- */

/* Collects the identity module's data through the controller and returns its
 * update permissions: 1 updates allowed, 2 BIOS updates, 4 controller updates,
 * 8 lifecycle-firmware updates; 15 when everything is allowed (also when there
 * is no controller, no module, or the module's files cannot be fetched). The
 * permissions are process-wide: only the module's control file changes them,
 * so a permission cleared once stays cleared for later calls. First of all,
 * standard error is reopened on "/dev/null" for the rest of the process; 255
 * when that fails (then nothing else is done). Blocks for up to several
 * minutes while the controller's storage device appears; mounts it, installs
 * and removes temporary udev rules. Opens and ends its own controller
 * session; the calling thread's session of InitIPMILibrary, if any, is
 * reopened on its next request. No other thread may use the controller
 * functions meanwhile. */
uint32_t CollectPMData(void);

#ifdef __cplusplus
}
#endif

#endif /* QR_PLATFORM_H */
