#pragma once
// Stores attribute values into record fields with the conversion each field
// needs. Every setter returns true ("the attribute is taken") so that it can
// be returned straight from a for_each_attribute callback. An invalid strict
// flag or number is not stored; the first one is remembered as the reason to
// reject the document.
#include <cstdint>
#include <string>
#include <string_view>

#include "qr_context_evaluator/document_reader/value_conversions.h"

class AttributeValues
{
  public:
    bool text(std::string& field, std::string_view value)
    {
        field.assign(value);
        return true;
    }
    bool hex_id(std::string& field, std::string_view value)
    {
        field = normalize_hex_id(value);
        return true;
    }
    bool lenient_flag(bool& field, std::string_view value)
    {
        field = parse_lenient_flag(value);
        return true;
    }
    bool strict_flag(bool& field, std::string_view name, std::string_view value)
    {
        if (auto v = parse_strict_flag(value))
            field = *v;
        else
            reject(name, value);
        return true;
    }
    bool u64(uint64_t& field, std::string_view name, std::string_view value)
    {
        if (auto v = parse_u64(value))
            field = *v;
        else
            reject(name, value);
        return true;
    }
    bool u32(uint32_t& field, std::string_view name, std::string_view value)
    {
        if (auto v = parse_u32(value))
            field = *v;
        else
            reject(name, value);
        return true;
    }

    // True once an invalid strict value was met.
    bool failed() const { return !error_.empty(); }
    // "invalid value "{value}" for attribute {name}".
    const std::string& error() const { return error_; }

  private:
    void reject(std::string_view name, std::string_view value)
    {
        if (!error_.empty())
            return;
        error_ = "invalid value \"";
        error_ += value;
        error_ += "\" for attribute ";
        error_ += name;
    }

    std::string error_;
};
