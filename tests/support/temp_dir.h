#pragma once
// The one temporary-folder helper of the tests. It does not depend on
// GoogleTest: fuzz-corpus replays and support libraries use it too. Failures
// throw; GoogleTest reports an exception that escapes a test as its failure.
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testsupport
{

// A fresh folder below the temporary directory, removed with everything in it
// when the object goes.
class TempDir
{
  public:
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qr-test.XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + tmpl);
        path_ = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string operator/(const std::string& name) const { return file(name); }

    // Writes bytes to a file of the folder and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const
    {
        const std::string p = file(name);
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        if (!(out << bytes) || !out.flush())
            throw std::runtime_error("cannot write " + p);
        return p;
    }

  private:
    std::string path_;
};

} // namespace testsupport
