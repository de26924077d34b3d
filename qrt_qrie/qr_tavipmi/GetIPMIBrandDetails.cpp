// The controller command functions of the flat interface: each sends one fixed
// request through the calling thread's session and reduces the answer to a
// simple value. A response is only read where it actually reached.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "qr_platform.h"
#include "qr_tavipmi/IPMIDevice.h"
#include "qr_tavipmi/IPMIExchange.h"
#include "qr_tavipmi/TAVIPMIInterfaceImpl.h"
#include "qr_tavipmi/TAVIPMILog.h"

namespace
{

// Shared by every function below. It is null before InitIPMILibrary and after ReleaseIPMILibrary;
// then send_ipmi_request leaves each exchange unanswered and each function returns its failure
// value.
TAVIPMIInterfaceImpl* g_interface = nullptr;
// The last meaningful lockdown answer; queries that say nothing leave it.
IPMILockdownStatus g_lockdown = {false, 0};

using Exchange = IPMIExchange;

Exchange send_request(std::initializer_list<uint8_t> bytes, uint32_t responseLength)
{
    return send_ipmi_request(g_interface, bytes, responseLength);
}

// A zero-filled malloc copy of the first length bytes of text.
char* copy_text(const char* text, size_t length)
{
    // calloc zero-fills, so the copy is always NUL-terminated even when text has none within
    // length. The caller owns the block and frees it with free(); the result is null when
    // allocation fails.
    char* out = static_cast<char*>(std::calloc(length + 1, 1));
    if (out)
        std::memcpy(out, text, length);
    return out;
}

// The NUL-terminated text that starts at response byte 5, or null when the answer failed or ended before it.
char* product_name(const Exchange& exchange)
{
    // Has(5) means response_length is at least 6, so the strnlen bound below is at least 1. For
    // example, a 12-byte answer lets the name take at most 7 characters, fewer if a NUL comes
    // earlier.
    if (!exchange.Answered() || exchange.CompletionCode() != 0x00 || !exchange.Has(5))
        return nullptr;
    const char* text = reinterpret_cast<const char*>(exchange.record.response + 5);
    return copy_text(text, ::strnlen(text, exchange.record.response_length - 5));
}

// Only the transport result is kept, so an answer whose completion code is non-zero still yields
// 0.
uint32_t secure_update_request(std::initializer_list<uint8_t> bytes, uint32_t responseLength)
{
    return send_request(bytes, responseLength).result;
}

} // namespace

extern "C" {

// The interface object is created once and kept even when Initialize fails, so a later call
// retries with the same object. Any exception is reported as false.
bool InitIPMILibrary(void)
{
    try {
        if (!g_interface)
            g_interface = new TAVIPMIInterfaceImpl;
        if (g_interface->Initialize(nullptr) == kIPMISuccess)
            return true;
        TAVIPMI_LOG(TAV_LOG_ERROR, "TAV IPMI Intialization Failed\n");
        return false;
    } catch (...) {
        return false;
    }
}

// Returns 1 in every case, including when nothing was initialised. Release gives up the session
// before delete runs the destructor, which destroys the session handler.
int ReleaseIPMILibrary(void)
{
    try {
        if (!g_interface)
            return 1;
        g_interface->Release();
        delete g_interface;
        g_interface = nullptr;
    } catch (...) {
    }
    return 1;
}

bool send_halvar_reset_cmd(void)
{
    try {
        TAVIPMI_LOG(TAV_LOG_INFO, "Entering send_halvar_reset_cmd function");
        // True as soon as the transport delivered an answer, whatever its completion code.
        return send_request({0x06, 0x02}, 10).Answered();
    } catch (...) {
        return false;
    }
}

IPMILockdownStatus getlockdownstatus(void)
{
    try {
        TAVIPMI_LOG(TAV_LOG_INFO, "Entering getlockdownstatus function");
        Exchange exchange = send_request({0x30, 0xD0, 0x01, 0x29, 0x08, 0x00, 0x00, 0x00}, 32);
        // Only a zero completion code with byte 10 present updates locked and clears
        // lockdown_error.
        if (exchange.Answered()) {
            uint8_t code = exchange.CompletionCode();
            if (code == 0x00 && exchange.Has(10)) {
                g_lockdown.locked = exchange.Byte(10) != 0;
                g_lockdown.lockdown_error = 0;
            } else if (code == 0x01 || code == 0x03 || code == 0x05 || code == 0xC1) {
                g_lockdown.locked = false;
                g_lockdown.lockdown_error = code;
            }
        }
        TAVIPMI_LOG(TAV_LOG_INFO, "Exiting getlockdownstatus function");
    } catch (...) {
    }
    return g_lockdown;
}

int32_t GetPMStatus(void)
{
    try {
        TAVIPMI_LOG(TAV_LOG_INFO, "Entered GetPMStatus Command ");
        Exchange exchange = send_request({0x30, 0xA9, 0x12, 0x00, 0x00, 0x00}, 32);
        // No answer counts as 0, as do codes 0x01, 0x03 and 0xC1. Code 0x05 gives 1 and any other
        // non-zero code gives -1.
        if (!exchange.Answered())
            return 0;
        switch (exchange.CompletionCode()) {
        case 0x00:
            // Byte 5 of a successful answer, or 0 when the answer ended before it.
            return exchange.Has(5) ? exchange.Byte(5) : 0;
        case 0x01:
        case 0x03:
        case 0xC1:
            return 0;
        case 0x05:
            return 1;
        default:
            return -1;
        }
    } catch (...) {
        return 0;
    }
}

char* GetProductName(void)
{
    try {
        char* name = product_name(send_request({0x30, 0xA9, 0x14, 0x00, 0x00, 0x00}, 22));
        TAVIPMI_LOG(TAV_LOG_DEBUG, "Product Name is %s", name ? name : "(null)");
        return name;
    } catch (...) {
        return nullptr;
    }
}

char* GetDefaultProductName(void)
{
    try {
        char* name = product_name(send_request({0x30, 0xA9, 0x13, 0x00, 0x00, 0x00}, 23));
        TAVIPMI_LOG(TAV_LOG_DEBUG, "Default Product Name is %s", name ? name : "(null)");
        return name;
    } catch (...) {
        return nullptr;
    }
}

char* GetDefaultSystemID(void)
{
    try {
        Exchange exchange = send_request({0x06, 0x59, 0x00, 0xC9, 0x00, 0x00}, 5);
        // Has(5) covers both bytes read below.
        if (!exchange.Answered() || exchange.CompletionCode() != 0x00 || !exchange.Has(5))
            return nullptr;
        // Byte 4 is the low half and byte 5 the high half. For example, bytes 0x34 and 0x12 give
        // 0x1234, printed as "1234". Sixteen bits always fit four hex digits, so the 8-byte buffer
        // is enough.
        unsigned id = static_cast<unsigned>(exchange.Byte(4)) | (static_cast<unsigned>(exchange.Byte(5)) << 8);
        char text[8];
        std::snprintf(text, sizeof text, "%04X", id);
        TAVIPMI_LOG(TAV_LOG_DEBUG, "System ID is %s", text);
        return copy_text(text, std::strlen(text));
    } catch (...) {
        return nullptr;
    }
}

bool check_is_system_17G(void)
{
    try {
        Exchange exchange = send_request({0x30, 0xBD}, 9);
        // Every failure reads as not matching.
        if (!exchange.Answered() || exchange.CompletionCode() != 0x00 || !exchange.Has(8))
            return false;
        uint8_t generation = exchange.Byte(8);
        TAVIPMI_LOG(TAV_LOG_DEBUG, "System Gen code = %d\n", generation);
        return generation == 0x60 || generation == 0x61 || generation == 0x62;
    } catch (...) {
        return false;
    }
}

uint32_t EndSecureUpdate(const uint8_t* handle)
{
    try {
        TAVIPMI_LOG(TAV_LOG_DEBUG, "In SEBrandDetails::EndSecureUpdate Function");
        // handle must point at two bytes; they follow the fixed prefix in the request.
        if (!handle)
            return kIPMIInvalidParameter;
        return secure_update_request({0x30, 0xA2, 0x23, handle[0], handle[1], 0x00, 0x00, 0x00, 0x00}, 32);
    } catch (...) {
        return kIPMINoResponse;
    }
}

uint32_t CloseKestoSession(const uint8_t* handle)
{
    try {
        TAVIPMI_LOG(TAV_LOG_DEBUG, "In IPMIBrandDetails::CloseKestoSession Function");
        if (!handle)
            return kIPMIInvalidParameter;
        return secure_update_request({0x30, 0xA2, 0x01, handle[0], handle[1], 0x00, 0x00}, 5);
    } catch (...) {
        return kIPMINoResponse;
    }
}

char* GetBrandInformationPath(void)
{
    try {
        // A successful answer carries a two-byte handle in response bytes 5 and 6.
        Exchange begin = send_request({0x30, 0xA2, 0x21, 0xFA, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 32);
        if (!begin.Answered())
            return nullptr;
        if (begin.CompletionCode() != 0x00) {
            TAVIPMI_LOG(TAV_LOG_DEBUG, "GetBrandInformationPath:Begin Secure Kesto Update Command Failed");
            return nullptr;
        }
        if (!begin.Has(6))
            return nullptr;
        const uint8_t handle[2] = {begin.Byte(5), begin.Byte(6)};
        // A zero in either handle byte aborts before anything is ended or closed.
        if (handle[0] == 0 || handle[1] == 0)
            return nullptr;
        // The controller needs a moment before the session it just opened can be ended.
        IPMISleepMilliseconds(3000);
        // The end and close requests are both sent whatever the first returns. The failure is
        // logged only when both fail.
        uint32_t end = EndSecureUpdate(handle);
        uint32_t close = CloseKestoSession(handle);
        if (end != 0 && close != 0)
            TAVIPMI_LOG(TAV_LOG_DEBUG, "GetBrandInformationPath: EndKestoUpdate IPMIRequest Failed");
        else
            TAVIPMI_LOG(TAV_LOG_DEBUG, "GetBrandInformationPath: SecureKestoUpdate & EndKestoUpdate Successful");
    } catch (...) {
    }
    return nullptr;
}

} // extern "C"
