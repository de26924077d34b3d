#pragma once
// The interface of every element of an activation rule tree.
#include <memory>
#include <string>

class IQRTRuleElement
{
  public:
    virtual ~IQRTRuleElement() = default;

    // The element's truth value over the device list it was built with.
    virtual bool Evaluate() const = 0;
    // Takes ownership of child; elements that hold no children destroy it at once.
    virtual void AddChild(std::unique_ptr<IQRTRuleElement> child) = 0;
    // A text describing the element and its subtree, for diagnostics.
    virtual std::string Describe() const = 0;

  protected:
    IQRTRuleElement() = default;
    IQRTRuleElement(const IQRTRuleElement&) = delete;
    IQRTRuleElement& operator=(const IQRTRuleElement&) = delete;
};
