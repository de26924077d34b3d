#pragma once
// The optional settings file "TAVIPMIConfig.xml": integer values below the
// Default device node's Default settings node.
#include <libxml/tree.h>

#include <cstdint>
#include <mutex>

#include "qr_QRBaseUtils/TAVString.h"

class ITAVIPMIConfiguration
{
  public:
    // True when the file was parsed (now or earlier).
    virtual bool Initialize() = 0;
    // True, with value set, when the settings node has a child element named key.
    virtual bool GetConfigInt(const TAVString& key, int32_t& value) = 0;
    // Points at another file and forgets what was parsed.
    virtual void SetConfigFile(const TAVString& path) = 0;
    virtual ~ITAVIPMIConfiguration() = default;
    // Frees the parsed document.
    virtual void Destroy() = 0;
};

class TAVIPMIXMLConfig final : public ITAVIPMIConfiguration
{
  public:
    // The process-wide instance, reading "TAVIPMIConfig.xml" in the current directory.
    static TAVIPMIXMLConfig& Instance();

    TAVIPMIXMLConfig() = default;
    TAVIPMIXMLConfig(const TAVIPMIXMLConfig&) = delete;
    TAVIPMIXMLConfig& operator=(const TAVIPMIXMLConfig&) = delete;

    bool Initialize() override;
    bool GetConfigInt(const TAVString& key, int32_t& value) override;
    void SetConfigFile(const TAVString& path) override;
    ~TAVIPMIXMLConfig() override;
    void Destroy() override;

    // True when the file parses and has the Default/Default settings node.
    bool HasSettings();

  private:
    bool InitializeLocked();
    xmlNodePtr GetDefaultConfigNode();
    void DestroyLocked();

    // Sessions of several threads may look at the file at once.
    std::mutex mutex_;
    TAVString path_{"TAVIPMIConfig.xml"};
    xmlDocPtr document_ = nullptr;
    xmlNodePtr settingsNode_ = nullptr;
    bool initialized_ = false;
};
