/*
 * Loads an optional XML settings file with libxml2 on first use and answers integer lookups from
 * one settings node. That node is found from the root's first child element whose name attribute
 * is Default, then that element's own first such child. The parsed document and the found node are
 * cached until Destroy or SetConfigFile drops them. Every public entry takes mutex_, and the
 * Locked helpers and GetDefaultConfigNode expect the caller to hold it.
 */
#include "qr_tavipmi/TAVIPMIXMLConfig.h"

#include <libxml/parser.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "qr_QRBaseUtils/TAVFile.h"
#include "qr_tavipmi/TAVIPMILog.h"

namespace
{

bool has_name_default(xmlNodePtr node)
{
    // xmlGetProp hands back an allocated copy, which is freed below whether or not it matched.
    xmlChar* name = xmlGetProp(node, BAD_CAST "name");
    bool match = name && xmlStrcmp(name, BAD_CAST "Default") == 0;
    xmlFree(name);
    return match;
}

// The first child element whose name attribute is exactly "Default".
xmlNodePtr first_default_child(xmlNodePtr parent)
{
    // Only direct children are checked, and the element's own tag name does not matter.
    for (xmlNodePtr child = parent->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && has_name_default(child))
            return child;
    }
    return nullptr;
}

} // namespace

TAVIPMIXMLConfig& TAVIPMIXMLConfig::Instance()
{
    static TAVIPMIXMLConfig* instance = new TAVIPMIXMLConfig; // lives as long as the process
    return *instance;
}

TAVIPMIXMLConfig::~TAVIPMIXMLConfig()
{
    // No lock is taken here, since nothing else can use the object while it is being destroyed.
    DestroyLocked();
}

void TAVIPMIXMLConfig::Destroy()
{
    std::lock_guard lock(mutex_);
    DestroyLocked();
}

void TAVIPMIXMLConfig::DestroyLocked()
{
    if (document_)
        xmlFreeDoc(document_);
    document_ = nullptr;
    settingsNode_ = nullptr;
    initialized_ = false;
}

void TAVIPMIXMLConfig::SetConfigFile(const TAVString& path)
{
    std::lock_guard lock(mutex_);
    // Forgetting the old document means the next lookup parses the new path.
    DestroyLocked();
    path_ = path;
}

bool TAVIPMIXMLConfig::Initialize()
{
    std::lock_guard lock(mutex_);
    return InitializeLocked();
}

bool TAVIPMIXMLConfig::InitializeLocked()
{
    std::string path = path_.ToUTF8();
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMIXMLConfig::Initialize(%s) Entering", path.c_str());
    if (initialized_)
        return true;
    if (!TAVFile(path_).Exists()) {
        TAVIPMI_LOG(TAV_LOG_ERROR, "TAVIPMIXMLConfig::Initialize() - File Not Found");
    } else {
        TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMIXMLConfig::Initialize() File exist");
        // A local settings file: no entity expansion, no DTD or network access.
        document_ = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (!document_)
            TAVIPMI_LOG(TAV_LOG_ERROR, "Parse unsuccessful");
    }
    TAVIPMI_LOG(TAV_LOG_ERROR, "TAVIPMIXMLConfig::Initialize() Leaving");
    // A missing or unparsable file leaves initialized_ false, so each later call tries the file
    // again.
    initialized_ = document_ != nullptr;
    return initialized_;
}

xmlNodePtr TAVIPMIXMLConfig::GetDefaultConfigNode()
{
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMIXMLConfig::GetDefaultConfigNode entering");
    if (settingsNode_)
        return settingsNode_;
    xmlNodePtr root = document_ ? xmlDocGetRootElement(document_) : nullptr;
    if (!root) {
        TAVIPMI_LOG(TAV_LOG_ERROR, "TAVRoot is NULL");
        return nullptr;
    }
    xmlNodePtr device = first_default_child(root);
    if (!device) {
        TAVIPMI_LOG(TAV_LOG_INFO, "No default device configuration node found");
        return nullptr;
    }
    // When the device node exists but has no settings child, nothing is cached and the search
    // repeats on the next call.
    settingsNode_ = first_default_child(device);
    if (settingsNode_)
        TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMIXMLConfig::GetDefaultConfigNode leaving");
    return settingsNode_;
}

bool TAVIPMIXMLConfig::HasSettings()
{
    std::lock_guard lock(mutex_);
    return InitializeLocked() && GetDefaultConfigNode();
}

bool TAVIPMIXMLConfig::GetConfigInt(const TAVString& key, int32_t& value)
{
    std::lock_guard lock(mutex_);
    std::string name = key.ToUTF8();
    TAVIPMI_LOG(TAV_LOG_INFO, "TAVIPMIXMLConfig::GetConfigInt(%s) Entering", name.c_str());
    if (!initialized_ && !InitializeLocked()) {
        TAVIPMI_LOG(TAV_LOG_ERROR, "IPMI configuration not initialized");
        return false;
    }
    xmlNodePtr settings = GetDefaultConfigNode();
    if (!settings) {
        TAVIPMI_LOG(TAV_LOG_ERROR, "No default IPMI config found");
        return false;
    }
    for (xmlNodePtr child = settings->children; child; child = child->next) {
        // Names compare exactly and case-sensitively; when there are duplicates, the first element
        // wins.
        if (child->type != XML_ELEMENT_NODE || xmlStrcmp(child->name, BAD_CAST name.c_str()) != 0)
            continue;
        xmlChar* text = xmlNodeGetContent(child);
        // strtol stops at the first non-digit: "42ms" gives 42, while "abc" or an empty element
        // gives 0, yet the key still counts as found.
        long parsed = text ? std::strtol(reinterpret_cast<const char*>(text), nullptr, 10) : 0;
        xmlFree(text);
        value = static_cast<int32_t>(parsed);
        return true;
    }
    return false;
}
