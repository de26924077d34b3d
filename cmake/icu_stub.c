/* Stand-ins for the ICU converter entry points that libxml2 may call. Every
 * open fails, so libxml2 falls back to its built-in UTF-8/UTF-16 handling and
 * iconv. The signatures match ICU 72 closely enough for the C ABI. */
#include <stddef.h>

typedef int UErrorCode;
typedef struct UConverter UConverter;

UConverter* ucnv_open_72(const char* name, UErrorCode* err)
{
    (void)name;
    if (err)
        *err = 2; /* U_MEMORY_ALLOCATION_ERROR: any failure code will do */
    return NULL;
}

void ucnv_close_72(UConverter* cnv)
{
    (void)cnv;
}

void ucnv_convertEx_72(void) {}
void ucnv_setToUCallBack_72(void) {}
void ucnv_setFromUCallBack_72(void) {}
void UCNV_TO_U_CALLBACK_STOP_72(void) {}
void UCNV_FROM_U_CALLBACK_STOP_72(void) {}
