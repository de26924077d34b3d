#pragma once
// A file path.
#include "qr_QRBaseUtils/TAVString.h"

class TAVFile
{
  public:
    TAVFile() = default;
    explicit TAVFile(TAVString path) : path_(std::move(path)) {}
    virtual ~TAVFile() = default;

    const TAVString& Path() const { return path_; }
    // True when the path is not empty and names an existing entry of any kind.
    bool Exists() const;

  private:
    TAVString path_;
};
