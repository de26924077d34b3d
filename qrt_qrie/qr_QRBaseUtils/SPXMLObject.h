#pragma once
// The text of one XML document, searched for elements by name. There is no
// parse: comments and CDATA sections are not recognised.
#include <vector>

#include "qr_QRBaseUtils/SPModuleFile.h"
#include "qr_QRBaseUtils/SPString.h"

class SPXMLObject
{
  public:
    SPXMLObject() = default;
    explicit SPXMLObject(SPUString text) : text_(std::move(text)) {}
    virtual ~SPXMLObject() = default;

    // Replaces the text with the file's, loaded as SPModuleFile does; throws SPException as it does.
    void Load(const SPString& path);
    const SPUString& GetText() const { return text_; }

    // The first element named tag, start and end tags included; empty when there is none.
    SPUString GetElement(const SPUString& tag) const;
    // Every element named tag in document order, each as GetElement gives it.
    std::vector<SPUString> GetElements(const SPUString& tag) const;
    // The text between the start and end tag of the first element named tag; empty when none.
    SPUString GetContent(const SPUString& tag) const;

  private:
    SPUString text_;
};
