#pragma once
// Building rule elements and rule trees from the XML text of one element.
#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>

#include "activationrule/DeviceComponentDetails.h"
#include "activationrule/IQRTRuleElement.h"

// Deepest nesting of built elements accepted in one tree; the top element is
// level 1. Real rules nest a handful of levels. The bound keeps recursion
// (building, evaluating, describing, destroying) shallow, and it caps the
// cost of re-parsing each level's text at this many passes over the rule.
constexpr int kMaxRuleElementDepth = 64;

// The element for the root of xml, the text of one element, or null for any
// other root name, unreadable text or no memory. Building a "Rule" makes it
// the current rule; building a requirement element sets the current rule's
// requirement.
std::unique_ptr<IQRTRuleElement> CreateRuleElement(std::string_view xml, const DeviceListSnapshot& devices);
// As above, for an element already parsed.
std::unique_ptr<IQRTRuleElement> CreateRuleElement(const xmlNode* element, const DeviceListSnapshot& devices);

// Builds the tree of xml, the text of one element: each element is built from
// its own text, and each child node other than character data is serialised
// and built the same way below it; an element not built drops its subtree.
// The top element is attached to slot's element when slot holds one, else
// stored in slot. Returns false, attaching and storing nothing, when built
// elements nest deeper than kMaxRuleElementDepth.
bool BuildRuleElementTree(std::string xml, const DeviceListSnapshot& devices, std::unique_ptr<IQRTRuleElement>& slot);

// The attribute "index" as a decimal integer: leading blanks and a sign are
// accepted, parsing stops at the first non-digit, no digits give 0, and
// values beyond 32 bits saturate.
int32_t ParseRuleIndex(std::string_view text);
