/*
 * Implements the three operators over the children they own. AND and OR evaluate children in
 * insertion order and stop at the first deciding child. Every Describe wraps its children's texts
 * between start and end marker lines, which gives a nested outline of the tree.
 */
#include "activationrule/QRTRuleElementOperations.h"

bool QRTRuleElementANDOperation::Evaluate() const
{
    for (const auto& child : m_children)
        if (!child->Evaluate())
            return false;
    return true;
}

void QRTRuleElementANDOperation::AddChild(std::unique_ptr<IQRTRuleElement> child)
{
    // A null child is not stored, so Evaluate and Describe can dereference every stored child
    // without a check.
    if (child)
        m_children.push_back(std::move(child));
}

std::string QRTRuleElementANDOperation::Describe() const
{
    std::string text = "\n----------AND Operator Start--------";
    for (const auto& child : m_children)
        text += child->Describe();
    text += "\n----------AND Operator End--------";
    return text;
}

bool QRTRuleElementOROperation::Evaluate() const
{
    for (const auto& child : m_children)
        if (child->Evaluate())
            return true;
    return false;
}

void QRTRuleElementOROperation::AddChild(std::unique_ptr<IQRTRuleElement> child)
{
    if (child)
        m_children.push_back(std::move(child));
}

std::string QRTRuleElementOROperation::Describe() const
{
    std::string text = "\n----------OR Operator Start--------";
    for (const auto& child : m_children)
        text += child->Describe();
    text += "\n----------OR Operator End--------";
    return text;
}

std::string QRTRuleElementNOTOperation::Describe() const
{
    // Without a child the text is a bare dash, with no leading newline and no markers.
    if (!m_child)
        return " - ";
    return "\n----------NOT Operator Start--------" + m_child->Describe() + "\n----------NOT Operator End--------";
}
